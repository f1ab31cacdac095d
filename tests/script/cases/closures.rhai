let total = 0;
let add = |x| total += x;
add.call(5);
add.call(7);
let makers = [];
for i in 0..3 { makers.push(|| i * 10); }
let k = 3;
let times = |a, b| a * b * k;
let triple = times.curry(1);
let f = Fn("helper");
fn helper(x) { x + 1 }
[total, makers.map(|m| m.call()), triple.call(4), f.call(1), add.is_anonymous(), f.name]
