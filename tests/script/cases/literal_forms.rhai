// Integer literals in other radices take all 64 bits; float and string forms of the language.
let lines = `
first\t${1 + 1}
second`;
let ticks = `a``b`;
[0xffffffffffffffff, 0x8000_0000_0000_0000, 0o1777777777777777777777, 0b1111111111111111111111111111111111111111111111111111111111111111,
 0x7fffffffffffffff, 0., 5. + 1, 1.5e3, 2e-2, 1_000.25, 1..3, 2.abs(),
 #"C:\path "quoted" \n"#, ##"a "# inside"##, "say ""hi""", "", lines, ticks, `${"x"}y`]
