let a = { 1; 2; 3 };
let b = { let x = 5; x * 2 };
let c = { let y = 1; };
let d = if a > 2 { "big" } else { "small" };
let e = if false { 1 };
[a, b, c, d, e]
