// A module for the import cases: CRC-8 (polynomial 0x07, no reflection, initial value 0) by a
// table of 256 entries.
const POLY = 0x07;
export POLY;
fn make_table() {
  let table = [];
  for i in 0..256 {
    let c = i;
    for _ in 0..8 { c = if (c & 0x80) != 0 { ((c << 1) ^ global::POLY) & 0xff } else { (c << 1) & 0xff }; }
    table.push(c);
  }
  table
}
fn crc8(bytes) {
  let table = make_table();
  let c = 0;
  for b in bytes { c = table[c ^ b]; }
  c
}
