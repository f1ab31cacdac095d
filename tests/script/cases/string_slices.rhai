// Strings indexed by ranges of characters. A bound is the number it is, held to the text: a
// negative start is the beginning, an end past the text is its end, and a range that ends before
// it starts (1..=-4 included) selects nothing. Either end may be left out.
let s = "héllo wörld";
[s[1..3], s[1..=3], s[..2], s[6..], s[-5..], s[-5..-2], s[..=0], s[3..1], s[8..100], "abc"[0..0],
 s[..], s[..=], s[9..=], "hello"[1..=-4], "hello"[-2..2]]
