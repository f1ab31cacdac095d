fn grow(list) { list.push(99); list.len() }
let a = [1, 2];
let n = grow(a);
[a, n]
