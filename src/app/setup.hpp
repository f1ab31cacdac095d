#pragma once
// The setup hook: runs once the main window exists and before any command is served.
#include <expected>
#include <string>

#include "shell/shell.hpp"

namespace kalvex::app {

std::expected<void, std::string> setup_database(shell::Shell& shell);

}  // namespace kalvex::app
