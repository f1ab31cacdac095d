// Ranges of floats with a step, counting up or down, the end left out.
let up = [];
for x in range(1.0, 10.0, 2.0) { up.push(x); }
let down = [];
for (x, i) in range(5.0, 0.0, -2.5) { down.push([x, i]); }
let mixed = [];
for x in range(0, 1, 0.25) { mixed.push(x); }
[up, down, mixed]
