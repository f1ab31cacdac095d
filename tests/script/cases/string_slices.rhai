// Strings indexed by ranges, either end counting from the end when negative or left out.
let s = "héllo wörld";
[s[1..3], s[1..=3], s[..2], s[6..], s[-5..], s[-5..-2], s[..=0], s[3..1], s[8..100], "abc"[0..0]]
