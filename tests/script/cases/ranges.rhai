let r = 1..5;
let q = 1..=5;
[r.start, r.end, r.is_inclusive, q.is_inclusive, 3 in r, 5 in r, 5 in q, r.contains(4), [1, 2, 3, 4, 5].extract(1..3)]
