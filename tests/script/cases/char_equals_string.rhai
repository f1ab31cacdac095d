// A character equals a string holding just that character, and orders against strings by its
// leading characters.
let text = "a,b";
let commas = 0;
for i in 0..text.len() { if text[i] == "," { commas += 1; } }
["x" == 'x', 'x' == "x", "x" != 'x', 'x' == "xy", 'x' != "xy", "" == 'x',
 'a' < "b", "b" > 'a', 'a' < "ab", "ab" > 'a', 'b' >= "b", "a" <= 'a', commas,
 ['a', 'b'].contains("b"), ["a", "b"].index_of('b'), "hello" - 'l', "hello" - "ll"]
