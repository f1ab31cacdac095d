// Strings indexed by ranges of characters. The start is the number it is, held to the text: a
// negative start is the beginning. A negative end counts from the end, as a negative index does
// (-2 of "héllo wörld" is 9, -4 of "hello" is 1), an end past the text is its end, and a range
// that ends before it starts (3..1, 1..-4 of "hello") selects nothing. Either end may be left out.
let s = "héllo wörld";
[s[1..3], s[1..=3], s[..2], s[6..], s[-5..], s[-5..-2], s[..=0], s[3..1], s[8..100], "abc"[0..0],
 s[..], s[..=], s[9..=], "hello"[1..=-4], "hello"[-2..2], "hello"[1..-4]]
