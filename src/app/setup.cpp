#include "app/setup.hpp"

#include "db/database.hpp"

namespace kalvex::app {

std::expected<void, std::string> setup_database(shell::Shell& shell) {
  auto state = db::setup_database_state(db::process_environment);
  if (!state) return std::unexpected(std::move(state.error()));
  if (!shell.state().manage<db::DbState>(std::move(*state))) {
    return std::unexpected(std::string("state of type DbState is already managed"));
  }
  return {};
}

}  // namespace kalvex::app
