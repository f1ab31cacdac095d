// A loop has one variable: every closure made in it sees the value the loop left, while a
// variable declared in the body is new on each pass. Each run of the loop has its own.
let makers = [];
let own = [];
for i in 0..3 {
  makers.push(|| i * 10);
  let j = i;
  own.push(|| j);
}
let runs = [];
for round in 0..2 {
  let items = if round == 0 { ["a", "b"] } else { ["c", "d"] };
  for (v, k) in items { runs.push(|| `${v}${k}`); }
}
[makers.map(|m| m.call()), own.map(|m| m.call()), runs.map(|m| m.call())]
