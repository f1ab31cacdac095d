#pragma once
#include <string_view>

namespace kalvex::script {

// A script or module name that may be joined to a folder: not empty, not "." or "..", no path
// separator, drive colon, NUL or control character, and not a device name of Windows.
bool is_safe_script_name(std::string_view name);

}  // namespace kalvex::script
