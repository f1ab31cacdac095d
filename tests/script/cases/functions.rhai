// called before its definition, overloaded by arity, recursive
let r = [area(3), area(2, 5), fact(10)];
fn area(side) { side * side }
fn area(w, h) { w * h }
fn fact(n) { if n <= 1 { 1 } else { n * fact(n - 1) } }
r
