let r = [];
for x in 0..3 { r.push(x); }
for x in 5..=6 { r.push(x); }
for x in range(10, 0, -4) { r.push(x); }
for (v, i) in ["a", "b"] { r.push(`${i}:${v}`); }
for c in "hé" { r.push(c); }
for (c, i) in "xy" { r.push(i); }
r
