// What a for loop can run through: stepped ranges (also over a range), characters of part of a
// string, and the bits of an integer.
let down = [];
for x in range(50..0, -15) { down.push(x); }
let incl = [];
for x in range(1..=7, 3) { incl.push(x); }
let s = "hello, world!";
let part = "";
for ch in s.chars(2, 5) { part += ch; }
let tail = "";
for ch in s.chars(7..s.len) { tail += ch; }
let x = 0b1011;
let on = 0;
for bit in x.bits() { if bit { on += 1; } }
let some = [];
for (bit, i) in x.bits(1, 3) { some.push(`${i}:${bit}`); }
let ranged = [];
for bit in x.bits(0..=1) { ranged.push(bit); }
let top = [];
for bit in (-1).bits(-2) { top.push(bit); }
[down, incl, part, tail, on, some, ranged, top]
