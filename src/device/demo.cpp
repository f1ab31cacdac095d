#include "device/demo.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <system_error>

namespace kalvex::device {

namespace {

using namespace std::chrono_literals;

constexpr auto kFramePeriod = 10ms;
constexpr double kFourPi = 12.566370614359172;
constexpr double kWireOhmPerMetre = 50.0;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// The plain decimal float syntax: sign, digits with an optional fraction (at least one digit in
// all), an optional exponent with at least one digit; or inf, infinity, nan in any case.
// Anything else (blanks included) is refused, so "1 " or "0x10" keep the default.
bool is_plain_float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::string_view rest = s.substr(i);
  if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity") ||
      equals_ignoring_case(rest, "nan")) {
    return true;
  }
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// For a syntactically valid number that does not fit a double: whether it is too large (as
// opposed to too small), from the position of its first significant digit and its exponent.
bool overflows(std::string_view s) {
  std::size_t i = 0;
  long long magnitude = 0;
  bool found = false;
  std::size_t int_len = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_len;
  for (std::size_t k = 0; k < int_len; ++k) {
    if (s[k] != '0') {
      magnitude = static_cast<long long>(int_len - k) - 1;
      found = true;
      break;
    }
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    for (std::size_t j = 0; i < s.size() && is_digit(s[i]); ++i, ++j) {
      if (!found && s[i] != '0') {
        magnitude = -static_cast<long long>(j) - 1;
        found = true;
      }
    }
  }
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    const bool negative = s[i] == '-';
    if (s[i] == '+' || s[i] == '-') ++i;
    for (; i < s.size(); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

}  // namespace

const std::array<DemoScenario, 3>& scenario_table() {
  static const std::array<DemoScenario, 3> table = {{
      {"에폭시 복합재", 0.342, 1020.0, 30.0},
      {"알루미늄 복합재", 12.5, 1020.0, 20.0},
      {"에어로겔", 0.045, 520.0, 30.0},
  }};
  return table;
}

void write_json(records::JsonWriter& w, const ScenarioInfo& s) {
  w.begin_object()
      .key("index").value(s.index)
      .key("name").value(s.name)
      .key("k_true").value(s.k_true)
      .key("current_ma").value(s.current_ma)
      .key("warmup_minutes").value(s.warmup_minutes)
      .end_object();
}

std::vector<ScenarioInfo> get_scenarios() {
  std::vector<ScenarioInfo> out;
  std::uint64_t i = 0;
  for (const auto& row : scenario_table()) {
    out.push_back({i++, row.name, row.k_true, row.current_ma, row.warmup_minutes});
  }
  return out;
}

double parse_speed_factor(const char* text) {
  if (text == nullptr) return kDefaultSpeedFactor;
  const std::string_view s(text);
  if (!is_plain_float(s)) return kDefaultSpeedFactor;
  // from_chars takes no leading plus and is independent of the process locale (the window
  // toolkit switches the locale at start, which would change what strtod accepts).
  const bool negative = !s.empty() && s[0] == '-';
  const std::string_view body = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? s.substr(1) : s;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    value = overflows(body) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return kDefaultSpeedFactor;
  }
  return negative ? -value : value;
}

bool DemoDevice::running() const {
  std::lock_guard lock(mutex_);
  return run_ && run_->running.load();
}

std::pair<RunHandle, RunHandle> DemoDevice::begin_run() {
  auto next = std::make_shared<MeasurementRun>();
  std::lock_guard lock(mutex_);
  RunHandle previous = std::exchange(run_, next);
  if (previous) previous->running.store(false);
  return {std::move(next), std::move(previous)};
}

RunHandle DemoDevice::stop() {
  std::lock_guard lock(mutex_);
  if (run_) run_->running.store(false);
  return run_;
}

RunHandle DemoDevice::current_run() const {
  std::lock_guard lock(mutex_);
  return run_;
}

std::shared_ptr<DemoDevice> demo_scenario_new(std::uint64_t index) {
  const double speed = parse_speed_factor(std::getenv("DEMO_SPEED_FACTOR"));
  const auto& table = scenario_table();
  const std::size_t row = index > 2 ? 2 : static_cast<std::size_t>(index);
  return std::make_shared<DemoDevice>(table[row], speed);
}

double heating_power(double current_ma) {
  const double amperes = current_ma / 1000.0;
  return amperes * amperes * kWireOhmPerMetre;
}

records::Frame model_frame(std::uint64_t seq, double t, double q, double k_true, double current_ma) {
  const double n = static_cast<double>(seq);
  double t1000 = 25000.0;
  // Below 5 ms the logarithm would run away towards minus infinity; the wire is still at the
  // starting temperature there.
  if (!(t < 0.005)) {
    const double a = 0.1 * n + 17.3 * t;
    const double rise = (q / (k_true * kFourPi)) * std::log(t);
    const double ripple = 0.01 * std::cos(3.7 * a) + 0.025 * std::sin(a);
    const double temperature = ((rise + 25.0) + ripple) + 0.004 * t;
    t1000 = temperature * 1000.0;
  }
  const double ms = t * 1000.0;
  std::uint64_t timestamp = 0;
  if (ms >= 18446744073709551616.0) {
    timestamp = std::numeric_limits<std::uint64_t>::max();
  } else if (ms > 0) {
    timestamp = static_cast<std::uint64_t>(ms);
  }
  return records::Frame{
      seq,
      timestamp,
      std::round(t1000) / 1000.0,
      current_ma + 0.3 * std::sin(0.05 * n),
      3.235 * current_ma + 0.1 * std::cos(0.07 * n),
  };
}

void demo_frame_generator(std::stop_token stop, runtime::Clock& clock, RunHandle run,
                          runtime::Sender<records::Frame> sender, double q, double k_true,
                          double current_ma) {
  const runtime::TimePoint t0 = clock.now();
  std::uint64_t seq = 0;
  while (run->running.load() && !stop.stop_requested()) {
    const auto elapsed = clock.now() - t0;
    const auto ns = elapsed.count() < 0 ? 0 : elapsed.count();
    const double t = static_cast<double>(ns / 1'000'000'000) +
                     static_cast<double>(ns % 1'000'000'000) / 1e9;
    if (!sender.send(model_frame(seq, t, q, k_true, current_ma), stop)) break;
    ++seq;
    // The sleep follows the send, so a full channel slows the generator instead of dropping
    // frames.
    if (!clock.sleep_for(kFramePeriod, stop)) break;
  }
}

void start_generator(const runtime::AppHandle& app, RunHandle run, const DemoScenario& scenario,
                     runtime::Sender<records::Frame> sender) {
  // The run's flag was set when the run began; a stop that came in between has cleared it, and
  // then the generator ends at its first check instead of being revived here.
  const double q = heating_power(scenario.current_ma);
  app.tasks->spawn([clock = app.clock, run = std::move(run), sender = std::move(sender), q,
                    k_true = scenario.k_true,
                    current_ma = scenario.current_ma](std::stop_token stop) mutable {
    demo_frame_generator(stop, *clock, std::move(run), std::move(sender), q, k_true, current_ma);
  });
}

}  // namespace kalvex::device
