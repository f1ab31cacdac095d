parse_int("12", 99)
