let m = #{ a: 1 };
let x = ();
x ??= 5;
let y = 2;
y ??= 9;
[m.b ?? "default", m.a ?? 0, x, y, m?.a, ()?.a, ()?[0]]
