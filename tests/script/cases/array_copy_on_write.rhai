let a = [1, 2, 3];
let b = a;
b[0] = 100;
let c = a;
c.push(4);
[a, b, c]
