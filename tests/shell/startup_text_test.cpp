// The program on a machine where its window cannot be built: no display named, or one that
// cannot be opened. It ends with status 101 and says why on stderr, in the shell's form.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "child.hpp"
#include "invoke_process.hpp"

extern char** environ;

namespace {

using kalvex::testing::TempDir;

struct Case {
  const char* name;
  std::map<std::string, std::string> set;  // on top of the test's environment
  std::vector<std::string> unset;
  std::string reason;
};

// Starts the real program with the case's environment and collects what it says.
kalvex::testing::ChildOutcome start_program(const Case& c, const std::string& data) {
  return kalvex::testing::run_in_child([&]() -> std::string {
    for (const auto& name : c.unset) ::unsetenv(name.c_str());
    for (const auto& [name, value] : c.set) ::setenv(name.c_str(), value.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("LC_ALL", "C", 1);
    char* argv[] = {const_cast<char*>(KALVEX_PROGRAM), nullptr};
    ::execve(KALVEX_PROGRAM, argv, environ);
    return "exec failed";
  });
}

TEST(StartupText, AnApplicationThatCannotBeBuiltSaysSoAndEndsWith101) {
  const Case cases[] = {
      {"no display named", {}, {"DISPLAY", "WAYLAND_DISPLAY"},
       "no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)"},
      // A display name that no server answers to: the toolkit cannot start.
      {"a display that cannot be opened", {{"DISPLAY", ":987654"}, {"GDK_BACKEND", "x11"}},
       {"WAYLAND_DISPLAY"}, "the window toolkit cannot open the display :987654"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    const auto outcome = start_program(c, data.path());
    EXPECT_TRUE(outcome.exited_with(101)) << outcome.how_it_ended() << ' ' << outcome.report;
    EXPECT_EQ(outcome.err, "WebKitGTK 앱 실행 오류: " + c.reason +
                               "\nWithout a desktop, use: xvfb-run -a make run\n");
  }
}

}  // namespace
