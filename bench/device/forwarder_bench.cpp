// The frame forwarder's cost per frame, from the channel into AppState and out to the event
// sink (goal: at most 5 µs a frame; a frame comes every 10 ms).
#include <benchmark/benchmark.h>

#include <chrono>

#include "records/app_state.hpp"
#include "device/session.hpp"
#include "runtime/clock.hpp"
#include "runtime/event_sink.hpp"
#include "runtime/task_pool.hpp"

namespace {

using namespace kalvex;

// Takes each event as the window would: the payload text is moved in and dropped.
class CountingSink final : public runtime::EventSink {
 public:
  void emit(std::string_view, std::string payload_json) override {
    bytes += payload_json.size();
    ++count;
  }
  std::size_t bytes = 0;
  std::size_t count = 0;
};

void BM_ForwardFrames(benchmark::State& bench) {
  const auto frames = static_cast<std::size_t>(bench.range(0));
  runtime::ManualClock clock;
  CountingSink sink;
  runtime::TaskPool tasks;
  runtime::AppHandle app{&sink, &tasks, &clock};
  auto session = records::make_session();
  auto run = std::make_shared<device::MeasurementRun>();
  for (auto _ : bench) {
    std::uint64_t phase = 0;
    {
      auto s = session->lock();
      s->frames = {};
      s->state = records::DeviceState::Measuring;
      phase = ++s->phase;
    }
    auto [tx, rx] = runtime::make_channel<records::Frame>(frames);
    for (std::size_t i = 0; i < frames; ++i) {
      tx.send(device::model_frame(i, 0.01 * static_cast<double>(i), 52.02, 0.342, 1020.0));
    }
    tx.close();
    const auto start = std::chrono::steady_clock::now();
    device::forward_frames_task({}, app, std::move(rx), session, run, phase);
    const auto end = std::chrono::steady_clock::now();
    bench.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  if (sink.count != frames * bench.iterations()) bench.SkipWithError("frames were lost");
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations() * frames));
  // Seconds per frame (shown with its SI prefix, e.g. "1.2u").
  bench.counters["per_frame"] = benchmark::Counter(
      static_cast<double>(bench.iterations() * frames),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_ForwardFrames)->Arg(2048)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
