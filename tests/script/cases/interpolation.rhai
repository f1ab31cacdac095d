let name = "probe";
let m = #{ t: 21.5 };
`${name} reads ${m.t} C, ${[1, 2].len()} items, ${if m.t > 20 { "warm" } else { "cold" }}, ${`nested ${1 + 1}`}`
