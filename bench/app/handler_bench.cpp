// The command layer's own cost per call: a trivial command (`get_scenarios`) through the shell's
// dispatch and `invoke_handler`, against a direct call of the same body with the same
// serialisation, measured in one run and reported as a ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/command_handler.hpp"
#include "app/reply.hpp"
#include "device/demo.hpp"
#include "runtime/clock.hpp"
#include "runtime/task_pool.hpp"
#include "shell/headless_shell.hpp"

namespace {

using namespace kalvex;
using Clock = std::chrono::steady_clock;

template <class F>
double median_ns_per_call(F&& call, int calls, int rounds) {
  std::vector<double> samples;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) call();
    const auto end = Clock::now();
    samples.push_back(std::chrono::duration<double, std::nano>(end - start).count() / calls);
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main() {
  runtime::TaskPool tasks;
  shell::HeadlessShell shell;
  const app::CommandContext context{&shell.state(),
                                    runtime::AppHandle{&shell, &tasks, &runtime::steady_clock()}, {}};
  shell.set_handler([context](shell::Invocation& inv) { return app::invoke_handler(context, inv); });
  shell::AppContext app_context;
  shell.run(app_context);  // no setup hook: marks the shell ready to serve

  std::size_t sink = 0;
  auto direct = [&] {
    auto value = device::get_scenarios();
    sink += app::reply_json(value).size();
  };
  auto through_handler = [&] {
    shell.dispatch(shell::Invocation{"get_scenarios", shell::Json::object(),
                                     shell::Responder([&](shell::Reply r) { sink += r.body.size(); })});
  };

  constexpr int kCalls = 20000;
  constexpr int kRounds = 15;
  median_ns_per_call(direct, kCalls, 3);  // warm-up
  median_ns_per_call(through_handler, kCalls, 3);
  const double d = median_ns_per_call(direct, kCalls, kRounds);
  const double h = median_ns_per_call(through_handler, kCalls, kRounds);
  std::printf("get_scenarios direct body:       %8.0f ns/call\n", d);
  std::printf("get_scenarios through handler:   %8.0f ns/call\n", h);
  std::printf("handler overhead:                %8.0f ns/call, ratio %.2fx\n", h - d, h / d);
  return sink == 0;  // keeps the work observable
}
