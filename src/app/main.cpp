#include <cstring>
#include <iostream>

#include "app/startup.hpp"
#include "db/database.hpp"

#ifdef KALVEX_WITH_WINDOW
#include "shell/webkitgtk/webkit_shell.hpp"
#else
#include "shell/headless_shell.hpp"
#endif

int main(int argc, char** argv) {
#ifdef KALVEX_WITH_WINDOW
  kalvex::shell::WebKitShellOptions options;
  // Only an end-to-end test driver starts the program with this flag; without it WebDriver
  // cannot take over the window.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  // The same folder the setup hook opens the database in (it reports the failure, if any).
  if (auto folder = kalvex::db::app_data_folder(kalvex::db::process_environment)) {
    options.about["db_path"] = (*folder / kalvex::db::kDatabaseFileName).string();
  }
  kalvex::shell::WebKitShell shell(std::move(options));
  return kalvex::app::run(shell);
#else
  (void)argc;
  (void)argv;
  // A build without the window (the sanitizer build) still starts, runs its setup and says so.
  kalvex::shell::HeadlessShell shell([](kalvex::shell::HeadlessShell&) {
    std::cerr << "kalvex: this build has no window\n";
    return 0;
  });
  return kalvex::app::run(shell);
#endif
}
