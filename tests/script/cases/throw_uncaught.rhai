let x = 3;
if x > 2 {
  throw `too big: ${x}`;
}
