import "outer" as o;
o::crc::nope(1)
