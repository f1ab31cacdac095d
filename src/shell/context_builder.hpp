#pragma once
// The application context: product identity, the main window and the embedded page files.
#include "shell/app_context.hpp"

namespace kalvex::shell {

// Every value is a constant of this product; `assets` is the page to serve (the page of this
// build unless a test hands its own).
AppContext build_app_context(const AssetTable& assets = embedded_assets());

}  // namespace kalvex::shell
