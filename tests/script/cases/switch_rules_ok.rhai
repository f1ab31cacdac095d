// What the switch rules allow: a value case repeated under conditions, ranges after values,
// arrays and maps as cases, and a switch as an expression argument.
fn size(x) {
  switch x {
    0 if false => "never",
    0 => "zero",
    1 | 2 => "small",
    3..=9 => "digit",
    10..100 => "big",
    _ => "huge"
  }
}
let pair = switch [1, "a"] { [1, "a"] => "match", _ => "none" };
let m = switch #{ k: 1 } { #{ k: 1 } => "map", _ => "none" };
[size(0), size(2), size(5), size(50), size(500), pair, m, size(switch 1 { 1 => 7, _ => 0 })]
