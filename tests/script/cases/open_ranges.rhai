// A range may leave out its start (0) or its end (as far as an integer goes) wherever a range is
// taken: in expressions, calls, `in`, `for` and `switch`.
let all = ..;
let upto = ..=3;
let from = 2..;
let seen = [];
for i in 5.. {
  if i > 7 { break; }
  seen.push(i);
}
let kind = switch 12 { ..10 => "small", 10.. => "large" };
[all.start, all.end, all.is_inclusive, (..=).is_inclusive, upto.end, from.start, from.end,
 7 in from, 1 in from, 3 in upto, [1, 2, 3, 4].extract(2..), [1, 2, 3, 4].extract(..2),
 0xF0.get_bits(4..=7), seen, kind, type_of(..5)]
