// A function sees the modules imported at the top level before it is called, their functions
// and exported variables alike.
import "kx_crc" as crc;
fn t() { crc::make_table().len() }
fn poly() { crc::POLY }
fn check(text) { crc::crc8(text.to_blob()) }
#{consumed: t(), frames: [], poly: poly(), check: check("123456789"), table: crc::make_table().extract(0..4)}
