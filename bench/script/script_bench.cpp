// The sample frame parser over 1 MiB of frames, in our interpreter and in Lua 5.4 running the
// same algorithm, timed in one run. Prints both times and their ratio (goal: at most 3x Lua).
// Then a large array: 16 M items filled by `pad` and that array copied whole, beside Lua 5.4
// filling and copying a table of as many items.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "script/engine.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kalvex::script;

// Appends 0xAA, 0x55, kind, the payload length low byte then high byte, the payload, and one byte
// holding the sum of kind, length and payload. An empty kind-2 frame is AA 55 02 00 00 02.
void put_frame(std::vector<std::uint8_t>& out, std::uint8_t kind, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> body = {kind, static_cast<std::uint8_t>(payload.size() & 0xFF),
                                    static_cast<std::uint8_t>(payload.size() >> 8)};
  body.insert(body.end(), payload.begin(), payload.end());
  unsigned sum = 0;
  // Only the low 8 bits of the sum are stored.
  for (auto b : body) sum += b;
  out.push_back(0xAA);
  out.push_back(0x55);
  out.insert(out.end(), body.begin(), body.end());
  out.push_back(static_cast<std::uint8_t>(sum & 0xFF));
}

// Measurement frames with a heartbeat, a corrupted frame and a little line noise now and then.
std::vector<std::uint8_t> make_stream(std::size_t bytes) {
  std::vector<std::uint8_t> out;
  // A fixed seed gives the same stream on every run, so both parsers read identical input.
  std::uint32_t ts = 0, seed = 12345;
  while (out.size() < bytes) {
    // Linear congruential step; the unsigned arithmetic wraps modulo 2^32.
    seed = seed * 1103515245u + 12345u;
    // t falls in 2000 to 2999, cur in 0 to 1999, and uv in -1,000,000 to 1,999,999.
    std::int16_t t = static_cast<std::int16_t>(2000 + (seed >> 20) % 1000);
    std::uint16_t cur = static_cast<std::uint16_t>((seed >> 8) % 2000);
    std::int32_t uv = static_cast<std::int32_t>(seed % 3000000) - 1000000;
    // A 14-byte payload: ts, t and cur low byte first, uv high byte first, then seed & 3 and a
    // zero byte.
    std::vector<std::uint8_t> p = {
        static_cast<std::uint8_t>(ts), static_cast<std::uint8_t>(ts >> 8), static_cast<std::uint8_t>(ts >> 16),
        static_cast<std::uint8_t>(ts >> 24), static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(t >> 8),
        static_cast<std::uint8_t>(cur), static_cast<std::uint8_t>(cur >> 8),
        static_cast<std::uint8_t>(uv >> 24), static_cast<std::uint8_t>(uv >> 16), static_cast<std::uint8_t>(uv >> 8),
        static_cast<std::uint8_t>(uv), static_cast<std::uint8_t>(seed & 3), 0};
    put_frame(out, 1, p);
    // ts moves by 10 per kind-1 frame, and the checks below test its multiples.
    ts += 10;
    // Every 100 frames (ts a multiple of 1000) adds an empty kind-2 frame.
    if (ts % 1000 == 0) put_frame(out, 2, {});
    // When ts is a multiple of 1570, the frame is sent again and one of its payload bytes, four
    // before the checksum, is flipped.
    if (ts % 1570 == 0) {
      put_frame(out, 1, p);
      out[out.size() - 5] ^= 0x5A;  // a corrupted byte: the checksum fails
    }
    // When ts is a multiple of 2330, a lone byte is inserted between frames.
    if (ts % 2330 == 0) out.push_back(0x13);
  }
  // Cut to exactly bytes, so the stream may end inside a frame.
  out.resize(bytes);
  return out;
}

// Reads the whole file as it is, with no newline translation.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Best times in seconds of the fill and of the copy, each timed inside the script itself so that
// neither the compilation nor the freeing at the end is counted.
struct LargeArrayTimes {
  // These start very large, so the first round's time always replaces them under std::min.
  double pad = 1e300;
  double copy = 1e300;
  // Stays -1 until a run sets it; report_large_array compares it with Lua's length.
  std::int64_t len = -1;
};

constexpr std::int64_t kLargeArrayItems = 16'000'000;

std::optional<LargeArrayTimes> large_array_times(int rounds) {
  // The timers cover only the pad and the copy with its write to b[0], not the compilation or the
  // final map.
  const std::string source = "let a = [];\n"
                             "let t = timestamp(); a.pad(" + std::to_string(kLargeArrayItems) + ", 0); let pad = t.elapsed;\n"
                             "t = timestamp(); let b = a; b[0] = 1; let copy = t.elapsed;\n"
                             "#{ pad: pad, copy: copy, len: b.len() }";
  LargeArrayTimes best;
  for (int r = 0; r < rounds; ++r) {
    RunOptions options;
    // No time limit, so the 16 M fill cannot be cut short.
    options.limits.max_time_ms = INT64_MAX;
    auto result = eval_script(source, {}, options);
    if (!result) {
      std::cerr << "large array script failed: " << result.error() << "\n";
      return std::nullopt;
    }
    const auto& m = result->map_ref();
    best.pad = std::min(best.pad, m.at("pad").as_float());
    best.copy = std::min(best.copy, m.at("copy").as_float());
    best.len = m.at("len").as_int();
  }
  return best;
}

void report_large_array(int rounds) {
  const auto ours = large_array_times(rounds);
  if (!ours) return;
  std::printf("\nscript pad of %lld items:  %.1f ms; copy of that array: %.1f ms\n",
              static_cast<long long>(kLargeArrayItems), ours->pad * 1e3, ours->copy * 1e3);
  // The Lua script is found under KALVEX_SOURCE_DIR, as the parser's scripts are in main.
  const fs::path lua_path = fs::path(KALVEX_SOURCE_DIR) / "bench/script/pad_copy.lua";
  const std::string cmd = "lua5.4 '" + lua_path.string() + "' " + std::to_string(kLargeArrayItems) + " " +
                          std::to_string(rounds);
  FILE* pipe = ::popen(cmd.c_str(), "r");
  double fill = 0, copy = 0;
  long long len = -1;
  // Lua counts as unavailable if it cannot be started or does not print exactly three values: fill
  // seconds, copy seconds and length.
  const bool have_lua = pipe != nullptr && std::fscanf(pipe, "%lf %lf %lld", &fill, &copy, &len) == 3;
  if (pipe != nullptr) ::pclose(pipe);
  // A different length means the two runs did not fill as many items, so no ratio is printed.
  if (!have_lua || len != ours->len) {
    std::printf("lua5.4 baseline: %s\n", have_lua ? "MISMATCH in length" : "not available");
    return;
  }
  std::printf("lua5.4 fill of as many:      %.1f ms; copy (table.move):   %.1f ms\n", fill * 1e3, copy * 1e3);
  std::printf("ratio (ours / lua): fill %.3f, copy %.3f\n", ours->pad / fill, ours->copy / copy);
}

}  // namespace

int main(int argc, char** argv) {
  // The optional first argument sets the rounds, at least 1; a non-number gives atoi's 0 and so 1.
  // The default is 5.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path script_path = fs::path(KALVEX_SOURCE_DIR) / "tests/fixtures/python-sidecar/parsers/thw_link.rhai";
  const fs::path lua_path = fs::path(KALVEX_SOURCE_DIR) / "bench/script/thw_link.lua";
  const std::string source = read_text(script_path);
  // 1 << 20 = 1,048,576 bytes.
  const auto bytes = make_stream(std::size_t{1} << 20);

  double best = 1e300;
  std::int64_t frames = -1, consumed = -1;
  for (int r = 0; r < rounds; ++r) {
    // The input array is rebuilt each round outside the timing, because the run takes it by move.
    Array buffer;
    buffer.reserve(bytes.size());
    for (auto b : bytes) buffer.push_back(Value::integer(b));
    Value input = Value::array(std::move(buffer));
    // The timing covers both compiling and running the script.
    auto t0 = std::chrono::steady_clock::now();
    auto result = eval_script(source, {{"buffer", std::move(input)}});
    auto dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!result) {
      std::cerr << "script failed: " << result.error() << "\n";
      return 1;
    }
    best = std::min(best, dt);
    const auto& m = result->map_ref();
    // frames and consumed come from the last round and must match Lua's below.
    frames = static_cast<std::int64_t>(m.at("frames").arr().size());
    consumed = m.at("consumed").as_int();
  }

  // The pid in the name keeps runs started at the same time from sharing a file.
  const fs::path data = fs::temp_directory_path() / ("kalvex_bench_" + std::to_string(::getpid()) + ".bin");
  {
    std::ofstream out(data, std::ios::binary);
    // The inner scope closes the stream, so all bytes are on disk before Lua opens the file.
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string cmd = "lua5.4 '" + lua_path.string() + "' '" + data.string() + "' " + std::to_string(rounds);
  FILE* pipe = ::popen(cmd.c_str(), "r");
  double lua_best = 0;
  long long lua_frames = -1, lua_consumed = -1;
  // Lua must print its best seconds, frame count and consumed bytes; anything else means no
  // baseline.
  bool have_lua = pipe != nullptr && std::fscanf(pipe, "%lf %lld %lld", &lua_best, &lua_frames, &lua_consumed) == 3;
  if (pipe != nullptr) ::pclose(pipe);
  // pclose has waited for Lua to exit, so the file can be removed.
  fs::remove(data);

  std::printf("script parser, 1 MiB of frames: %.1f ms (%lld frames, %lld bytes consumed)\n", best * 1e3,
              static_cast<long long>(frames), static_cast<long long>(consumed));
  // Without Lua the run still exits 0 and still reports the large array.
  if (!have_lua) {
    std::printf("lua5.4 baseline: not available\n");
    report_large_array(rounds);
    return 0;
  }
  std::printf("lua5.4 same algorithm:          %.1f ms (%lld frames, %lld bytes consumed)\n", lua_best * 1e3,
              lua_frames, lua_consumed);
  // Both parsers must agree on frames and consumed bytes, or the program prints no ratio and exits
  // 1.
  if (lua_frames != frames || lua_consumed != consumed) {
    std::printf("MISMATCH between the two parsers\n");
    return 1;
  }
  // Ours over Lua's: 30 ms against 12 ms prints 2.50.
  std::printf("ratio (ours / lua): %.2f  (goal <= 3.00)\n", best / lua_best);
  report_large_array(rounds);
  return 0;
}
