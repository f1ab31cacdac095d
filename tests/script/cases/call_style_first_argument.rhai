// A standard function called in call style works on a variable given as its first argument,
// as the method form does; a constant or an expression is left as it is.
let frames = [];
push(frames, #{ timestamp_ms: 1 });
frames.push(#{ timestamp_ms: 2 });
let a = [1, 2];
pad(a, 4, 0);
insert(a, 0, 9);
append(a, [7, 8]);
let x = 0;
set_bits(x, 1, 3, 7);
set_bit(x, 0, true);
let s = "  text ";
trim(s);
let t = "a-b";
replace(t, "-", "+");
let sorted = [3, 1, 2];
sort(sorted);
let by = [3, 1, 2];
sort(by, |p, q| q - p);
let m = #{ a: 1 };
remove(m, "a");
const FIXED = [1];
push(FIXED, 2);
let nested = [[1]];
push(nested[0], 2);
let popped = pop(a);
fn helper(list) { push(list, 99); list.len() }
let own = [1];
let n = helper(own);
[frames.len(), a, popped, x, s, t, sorted, by, m, FIXED, nested, own, n]
