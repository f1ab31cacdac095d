fn kind(x) {
  switch x {
    0 => "zero",
    1 | 2 => "small",
    3..=9 => "digit",
    10..100 if x % 2 == 0 => "even",
    _ if x < 0 => "negative",
    _ => { let s = "other"; s }
  }
}
let words = switch "b" { "a" => 1, "b" => 2, _ => 3 };
[kind(0), kind(2), kind(7), kind(42), kind(43), kind(-5), words, switch 99 { 1 => 1 }]
