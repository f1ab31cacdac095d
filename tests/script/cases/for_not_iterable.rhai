for x in 42 { }
