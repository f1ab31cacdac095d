[0xFF, 0o17, 0b1010, 1_000_000, 0xDEAD_BEEF, 1.5e-3, 'x', '\n', '\u{1F600}', "tab\there",
 "quote\"s", "\x41\u0042", `multi
line`, "back\\slash"]
