let out = [];
let i = 0;
while i < 3 { out.push(i); i += 1; }
loop { i -= 1; if i == 1 { continue; } if i < 0 { break; } out.push(i * 10); }
let n = 0;
do { n += 1; } while n < 5;
let m = 0;
do { m += 2; } until m >= 7;
let found = loop { n += 1; if n % 7 == 0 { break n; } };
[out, n, m, found]
