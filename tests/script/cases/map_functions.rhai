let m = #{ a: 1, b: 2, c: 3 };
let gone = m.remove("b");
let none = m.remove("zz");
m.set("d", 4);
[m, gone, none, m.get("a"), m.get("q"), m.len(), m.keys(), m.values(), m.contains("a"), m.to_json(),
 #{ s: "x\"y", f: 1.5, n: (), l: [true] }.to_json()]
