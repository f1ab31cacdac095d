let m = #{ zeta: 1, alpha: 2, "mid key": 3 };
m.beta = 4;
m["Upper"] = 5;
[m.keys(), m.values(), m.missing, m.len(), "alpha" in m, m.contains("nope")]
