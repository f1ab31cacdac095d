// A module's own top-level imports are its sub-modules, reachable from the script and from its
// functions; one the module imported in a block is not.
import "outer" as o;
fn through(bytes) { o::crc::crc8(bytes) }
let missing = ();
try { o::hidden::scale(1); } catch (e) { missing = e; }
[o::crc::crc8([0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39]), through([1]), o::crc::POLY, o::check([0x80]),
 o::NAME, missing.message, missing.module]
