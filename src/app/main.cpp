#include "app/startup.hpp"
#include "shell/headless_shell.hpp"

#include <iostream>

int main() {
  // The window shell takes this place once it is built; until then the program starts, runs
  // its setup and says that it has no window.
  kalvex::shell::HeadlessShell shell([](kalvex::shell::HeadlessShell&) {
    std::cerr << "kalvex: this build has no window yet\n";
    return 0;
  });
  return kalvex::app::run(shell);
}
