// The object map functions taking callbacks, and filling in missing properties.
let m = #{ a: 1, b: 2, c: 3 };
let f = m.filter(|k, v| v > 1);
let d = #{ a: 1, b: 2, c: 3 };
let gone = d.drain(|k, v| k == "a");
let r = #{ a: 1, b: 2, c: 3 };
let dropped = r.retain(|k, v| v != 2);
let base = #{ a: 1 };
base.fill_with(#{ a: 100, z: 26 });
let merged = #{ x: 1 };
merged += #{ y: 2 };
["b" in m, "q" !in m, f, gone, d, dropped, r, base, merged, m.keys(), m.values(), m.len(), m.get("zz")]
