// is_shared tells a captured variable; ?. and ?[] cut the rest of their chain short on ().
let x = 1;
let y = 2;
let f = || x + 1;
let m = #{ a: #{ b: #{ c: 3 } } };
let none = ();
let found = loop { if y > 1 { break y * 10; } };
[x.is_shared(), is_shared(y), f.call(), m?.a.b.c, none?.a.b.c, none?.len().abs(), none?[0].x, m.a?.zz,
 m?.q ?? "default", found]
