// The blob functions a parser meets when it turns its buffer into bytes and back.
let buf = blob(12, 0);
buf.write_be(0, 8, 0xab_cd_ef_12_34_56_78_90);
buf.write_be(8, 8, 0x0a_0b_0c_0d_00_00_00_00);
let le = blob(4);
le.write_le(0, 2, 0x1234);
le.write_le(2..4, -1);
let f = blob(8);
f.write_le(0, 8, 1.5);
let cmd = blob(8, 0);
cmd.write_utf8(1..8, "héllo");
let ascii = blob(6, 0x2e);
ascii.write_ascii(0, 6, "aé b");
let grow = blob();
grow += 1;
grow += 0xff;
grow.push(3);
grow.append(blob(2, 7));
grow.append("A");
grow += blob(1, 9);
grow.insert(0, 0x10);
let first = grow.shift();
let last = grow.pop();
let parts = blob(6, 1);
parts[5] = 2;
let tail = parts.split(4);
let mid = blob(6, 5);
let drained = mid.drain(1, 2);
let kept = blob(5, 6);
let removed = kept.retain(1..3);
let spliced = blob(4, 0);
spliced.splice(1, 2, blob(3, 8));
let padded = blob(1, 1);
padded.pad(3, 4);
let cut = blob(5, 3);
cut.truncate(2);
let chopped = blob(5, 3);
chopped[4] = 9;
chopped.chop(2);
[buf, buf[3], buf[10], le, le.parse_le_int(0, 2), f.parse_le_float(0, 8), cmd, ascii.as_string(), grow, first, last,
 parts, tail, drained, mid, removed, kept, spliced, padded, cut, chopped, 255 in grow, grow.contains(3),
 blob(0).pop(), blob(3, 1) == blob(3, 1), blob(2, 1) + blob(1, 2), type_of(buf)]
