let b = blob(4);
b[0] = 0x34;
b[1] = 0x12;
b.push(0xff);
[b.len(), b.parse_le_int(0, 2), b.parse_be_int(0, 2), b[4], b[-1], "AB".to_blob().as_string()]
