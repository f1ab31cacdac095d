[(-5).abs(), abs(-2.5), 3.7.floor(), 3.2.ceiling(), 2.5.round(), (-2.5).round(), 16.0.sqrt(),
 1.0.exp().ln(), 255.to_hex(), 8.to_octal(), 5.to_binary(), 3.9.to_int(), 7.to_float(),
 min(3, 9), max(3, 9.5), 3.75.int(), 3.75.fraction(), (-3).sign(), 100.0.log(), PI() > 3.14,
 parse_int("  42 "), parse_int("ff", 16), parse_int("-101", 2), parse_float(" 2.5 "),
 (1.0 / 0.0).is_finite(), (0.0 / 0.0).is_nan(), 10.is_even()]
