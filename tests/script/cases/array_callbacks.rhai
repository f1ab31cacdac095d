// Callbacks of the array functions: with the item, with its position, or with the item as
// `this`; a function may also be named by a string.
fn is_big(x) { x > 50 }
fn compare(x, y) { x - y }
fn add_at(sum, v, i) { if i == 0 { v } else { sum + v } }
let a = [42, 123, 99];
a.for_each(|| this *= 2);
let doubled = a;
a.for_each(|i| this = this / 2 + i);
let pairs = [1, 2, 3].zip([10, 20], |x, y| x + y);
let indexed = [1, 2, 3].zip([10, 20, 30], |x, y, i| x * y + i);
[doubled, a, a.map(|| this + 1), a.filter(|| this > 50), a.filter("is_big"), a.filter(Fn("is_odd")),
 a.some(|| this > 100), a.all("is_big"), a.reduce(|sum| sum + this, 0), a.reduce(|sum, v| sum + v, 0),
 a.reduce(add_at), a.reduce_rev(|acc, v| acc + "," + v, ""), a.reduce_rev(|acc, v, i| acc + i, 0),
 a.find(|v| v > 50), a.find(|v| v > 50, 2), a.find(|v| v > 500),
 a.find_map(|v| if v > 50 { v * 10 }), a.find_map(|v| if v > 500 { v }), a.index_of(|v| v > 50, 2),
 pairs, indexed, 5 !in [1, 2], 1 !in [1, 2], "z" !in "abc", !(2 in [2]),
 [1, 1, 2, 1].dedup(), [3, 1, 2].sort("compare"), [10, 60, 70].index_of("is_big"), ["a", "max"].index_of("max")]
