// Start-up as both programs run it: the thread that builds the application context, and writes
// that the system answers with a signal (past the file-size limit, into a pipe that nobody reads)
// failing with their error instead of ending the program. The window program and kalvex-invoke
// share the start-up routine: it runs here in the test's process on the headless shell, and as
// the real kalvex-invoke.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "child.hpp"
#include "files.hpp"
#include "invoke_process.hpp"
#include "shell/context_builder.hpp"
#include "shell/headless_shell.hpp"

extern char** environ;

namespace kalvex::app {
namespace {

namespace fs = std::filesystem;
using kalvex::testing::read_file;
using kalvex::testing::TempDir;
using kalvex::testing::write_file;
using Json = nlohmann::ordered_json;

TEST(StartUp, BuildsTheContextOnAThreadOfItsOwnNamedForItWithAnEightMebibyteStack) {
  TempDir tmp;
  ASSERT_EQ(::setenv("XDG_DATA_HOME", (tmp.path() + "/data").c_str(), 1), 0);
  ASSERT_EQ(::setenv("HOME", tmp.path().c_str(), 1), 0);

  // Looked at from inside the thread while it builds, as the kernel and the thread library
  // report it.
  struct Seen {
    pid_t tid = 0;
    std::string name;
    std::string comm;
    std::size_t stack = 0;
  } seen;
  RunOptions options;
  options.build_context = [&seen] {
    seen.tid = ::gettid();
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) == 0) seen.name = name;
    seen.comm = read_file("/proc/self/task/" + std::to_string(seen.tid) + "/comm");
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &seen.stack);
      pthread_attr_destroy(&attr);
    }
    return shell::build_app_context();
  };
  bool served = false;
  shell::HeadlessShell shell([&served](shell::HeadlessShell& s) {
    served = s.call("get_setting", {{"key", "theme"}}).ok;
    return 0;
  });
  EXPECT_EQ(run(shell, options), 0);
  EXPECT_TRUE(served);
  EXPECT_NE(seen.tid, 0);
  EXPECT_NE(seen.tid, ::gettid());
  EXPECT_EQ(seen.name, "build-context");
  EXPECT_EQ(seen.comm, "build-context\n");
  EXPECT_EQ(seen.stack, std::size_t{8} << 20);
}

// Each program is started with both signals at their default, whatever this test's process has
// set (the test driver ignores SIGPIPE), so only the program's own start-up can keep them from
// ending it.
void restore_default_signals() {
  ::signal(SIGXFSZ, SIG_DFL);
  ::signal(SIGPIPE, SIG_DFL);
}

constexpr rlim_t kFileSizeLimit = rlim_t{1} << 20;
const fs::path kAlgorithm = "python-sidecar/algorithm/thermal_calc.py";

// The commands each program answers under the limit: a write past it, then a read and a write
// within it.
struct Call {
  const char* cmd;
  Json args;
};
const std::vector<Call>& calls_under_the_limit() {
  static const std::vector<Call> calls = {
      {"write_algorithm_source", {{"content", std::string(2 * kFileSizeLimit, 'x')}}},
      {"read_algorithm_source", Json::object()},
      {"write_algorithm_source", {{"content", "def k(): return 2\n"}}},
  };
  return calls;
}

Json reply_json(bool ok, const Json& value, const std::string& error) {
  return ok ? Json{{"ok", value}} : Json{{"err", error}};
}

// Runs `commands` in a child that may write no file beyond kFileSizeLimit bytes; returns the
// replies it reported.
kalvex::testing::ChildOutcome under_the_file_size_limit(const std::function<Json()>& commands) {
  return kalvex::testing::run_in_child([&]() -> std::string {
    restore_default_signals();
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return "getrlimit failed";
    limit.rlim_cur = kFileSizeLimit;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
    return commands().dump();
  });
}

TEST(StartUp, AWritePastTheFileSizeLimitFailsWithItsErrorAndTheProgramGoesOn) {
  struct Program {
    const char* name;
    std::function<Json(const fs::path& work, const fs::path& data)> commands;
  };
  const Program programs[] = {
      {"the start-up routine in this process",
       [](const fs::path& work, const fs::path& data) {
         ::setenv("XDG_DATA_HOME", data.c_str(), 1);
         ::setenv("HOME", data.c_str(), 1);
         if (::chdir(work.c_str()) != 0) return Json("cannot enter the working folder");
         Json replies = Json::array();
         shell::HeadlessShell shell([&replies](shell::HeadlessShell& s) {
           for (const auto& c : calls_under_the_limit()) {
             const auto r = s.call(c.cmd, c.args);
             replies.push_back(r.ok ? reply_json(true, Json::parse(r.body), {})
                                    : reply_json(false, nullptr, r.body));
           }
           return 0;
         });
         replies.push_back({{"status", run(shell)}});
         return replies;
       }},
      {"kalvex-invoke",
       [](const fs::path& work, const fs::path& data) {
         kalvex::testing::InvokeProcess p({{"XDG_DATA_HOME", data}, {"HOME", data}}, work);
         Json replies = Json::array();
         for (const auto& c : calls_under_the_limit()) {
           const auto r = p.call(c.cmd, c.args);
           replies.push_back(reply_json(r.ok, r.value, r.error));
         }
         replies.push_back({{"status", p.finish()}});
         return replies;
       }},
  };
  for (const auto& program : programs) {
    SCOPED_TRACE(program.name);
    TempDir tmp;
    const fs::path work = fs::path(tmp.path()) / "work";
    const fs::path data = fs::path(tmp.path()) / "data";
    write_file(work / kAlgorithm, "def k(): return 1\n");
    const auto outcome =
        under_the_file_size_limit([&] { return program.commands(work, data); });
    EXPECT_TRUE(outcome.exited_with(0)) << outcome.how_it_ended() << '\n' << outcome.err;
    const Json expected = Json::array({
        {{"err", "File too large (os error 27)"}},
        {{"ok", "def k(): return 1\n"}},
        {{"ok", nullptr}},
        {{"status", 0}},
    });
    EXPECT_EQ(Json::parse(outcome.report, nullptr, false), expected) << outcome.report;
    EXPECT_EQ(read_file(work / kAlgorithm), "def k(): return 2\n");
  }
}

TEST(StartUp, KalvexInvokeGoesOnServingWhenNobodyReadsItsReplies) {
  TempDir tmp;
  const fs::path requests = fs::path(tmp.path()) / "requests";
  write_file(requests,
             R"({"cmd":"set_setting","args":{"key":"theme","value":"light"}})"
             "\n"
             R"({"cmd":"set_setting","args":{"key":"language","value":"en"}})"
             "\n");
  const std::string data = tmp.path() + "/data";
  const auto outcome = kalvex::testing::run_in_child([&]() -> std::string {
    restore_default_signals();
    // Its replies go into a pipe whose reading end is already closed.
    int out[2];
    if (::pipe(out) != 0) return "pipe failed";
    ::close(out[0]);
    if (::dup2(out[1], 1) < 0) return "dup2 failed";
    ::close(out[1]);
    const int in = ::open(requests.c_str(), O_RDONLY);
    if (in < 0 || ::dup2(in, 0) < 0) return "cannot read the requests";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("HOME", data.c_str(), 1);
    const std::string binary = kalvex::testing::invoke_binary_path();
    char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
    ::execve(binary.c_str(), argv, environ);
    return "exec failed";
  });
  EXPECT_TRUE(outcome.exited_with(0)) << outcome.how_it_ended() << ' ' << outcome.report << '\n'
                                      << outcome.err;

  // Both requests were carried out.
  kalvex::testing::InvokeProcess p({{"XDG_DATA_HOME", data}, {"HOME", data}});
  EXPECT_EQ(p.call("get_setting", {{"key", "theme"}}).value, "light");
  EXPECT_EQ(p.call("get_setting", {{"key", "language"}}).value, "en");
  EXPECT_EQ(p.finish(), 0);
}

}  // namespace
}  // namespace kalvex::app
