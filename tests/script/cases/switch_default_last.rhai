// The default case of a switch must be its last.
let x = 2;
switch x {
  1 => 2,
  _ => 9,
  2 => 3,
}
