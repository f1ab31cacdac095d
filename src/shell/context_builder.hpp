#pragma once
// The application context: product identity, the main window and the embedded page files.
#include "shell/app_context.hpp"

namespace kalvex::shell {

AppContext build_app_context();

}  // namespace kalvex::shell
