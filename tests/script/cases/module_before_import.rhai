// A function called before the top level's import has run does not see the module yet: the
// failure is raised when the call reaches the name, and can be caught.
fn t() { crc::make_table().len() }
let before = ();
try { t(); } catch (e) { before = e; }
import "kx_crc" as crc;
[before, t()]
