// containers may nest deeply; comparing them stops with an error instead of exhausting the stack
let a = [];
let b = [];
for i in 0..20000 { a = [a]; b = [b]; }
let shallow = [[1]] == [[1]];
a == b
