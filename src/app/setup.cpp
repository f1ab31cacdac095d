#include "app/setup.hpp"

namespace kalvex::app {

std::expected<void, std::string> setup_database(shell::Shell&) {
  // The database is opened and registered here once the storage layer is in place.
  return {};
}

}  // namespace kalvex::app
