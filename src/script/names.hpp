#pragma once
#include <string_view>

namespace kalvex::script {

// A script or module name that may be joined to a folder: not empty, not "." or "..", no path
// separator, NUL or control character, and on Windows no drive colon and no device name either
// (elsewhere such names are ordinary files).
bool is_safe_script_name(std::string_view name);

// A name that Windows does not take as a file of a folder: one holding a colon (a drive or a
// stream), or a device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$) whatever
// extension follows. Built on every system, so that the rule is tested where it is not applied.
bool is_windows_reserved_name(std::string_view name);

}  // namespace kalvex::script
