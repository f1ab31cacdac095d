// Ranges of characters (not bytes) assign to a string, crop it and take a part of it, with the
// bounds read as by an index: an assignment puts its text in place of the selected characters,
// and where a range selects nothing it inserts the text where the range starts. A part of a
// string is a value of its own: a method that changes its object leaves the string alone.
let y = "hello";
let w = "héllo wörld";
let a = y;
a[1..3] = "i";
let b = w;
b[1..=1] = "e";
b[6..] = "world!";
let c = y;
c[..2] += "-";
let d = y;
d[3..1] = "X";
let e = w;
e.crop(2..);
let f = w;
crop(f, ..=2);
let g = y;
crop(g, ..);
let h = y;
h.crop(-3..=-1);
[a, b, c, d, e, f, g, h, y.sub_string(-9..2), w.sub_string(4..=6), y.sub_string(..), y[1..].split('l'), y]
