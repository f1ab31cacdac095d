// What bounds a run, its compiling included: memory, time, operations charged by the work library
// functions do, and the length of every text a function builds. Each case is a runaway (or a
// script too large) that must end in an error.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "files.hpp"
#include "invoke_process.hpp"
#include "script/engine.hpp"

namespace {

using namespace kalvex::script;

std::string outcome(const std::string& source, const Limits& limits, const std::string& module_folder = "") {
  RunOptions options;
  options.limits = limits;
  options.module_folder = module_folder;
  auto r = eval_script(source, {{"buffer", Value::array()}}, options);
  return r ? "value: " + to_debug(*r) : "error: " + r.error();
}

Limits only_memory(std::size_t bytes) {
  Limits l;
  l.max_memory_bytes = bytes;
  l.max_time_ms = INT64_MAX;
  l.max_operations = UINT64_MAX;
  return l;
}

struct Case {
  const char* name;
  const char* source;
  const char* error;
};

TEST(MemoryBound, RunsThatHoldTooMuchEndWithTheBoundNamed) {
  const Limits limits = only_memory(std::size_t{64} << 20);
  for (const Case& c : {
           Case{"splits of a long string",
                "let s = \"x\"; while s.len() < 1_000_000 { s += s; }\n"
                "let parts = []; for i in 0..5 { parts.push(s.split(\"\")); }",
                "error: Out of memory: a run may use at most 64 MiB (line 2, position 38)"},
           Case{"copies of a long array",
                "let a = []; a.pad(1_000_000, 0);\n"
                "let copies = []; loop { let b = a; b[0] = 1; copies.push(b); }",
                "error: Out of memory: a run may use at most 64 MiB (line 2, position 41)"},
           Case{"map of long keys",
                "let k = \"k\"; k.pad(1000, \"k\"); let m = #{};\n"
                "for i in 0..1_000_000 { m[k + i] = i; }",
                "error: Out of memory: a run may use at most 64 MiB (line 2, position 34)"},
           Case{"blobs",
                "let all = []; loop { all.push(blob(1_000_000)); }",
                "error: Out of memory: a run may use at most 64 MiB (line 1, position 25)"},
       }) {
    EXPECT_EQ(outcome(c.source, limits), c.error) << c.name;
  }
  // the budget is the run's: the next one starts afresh
  EXPECT_EQ(outcome("let a = []; a.pad(1_000_000, 0); a.len()", limits), "value: 1000000");
}

TEST(MemoryBound, ARunCannotCatchItAndFreeingAtTheBoundTakesNoMemory) {
  // The array of arrays is freed while the budget is spent: a million parts, and deep chains.
  const Limits limits = only_memory(std::size_t{32} << 20);
  EXPECT_EQ(outcome("let all = []; try { loop { all.push([1]); } } catch (e) { 0 }", limits),
            "error: Out of memory: a run may use at most 32 MiB (line 1, position 31)");
  EXPECT_EQ(outcome("let a = []; try { loop { a = [a, [a], 1]; } } catch (e) { 0 }", limits),
            "error: Out of memory: a run may use at most 32 MiB (line 1, position 28)");
}

TEST(MemoryBound, TheDefaultStopsTheSixteenMillionElementCopies) {
  Limits limits;
  limits.max_time_ms = INT64_MAX;
  EXPECT_EQ(outcome("let a = []; a.pad(16_000_000, 0);\n"
                    "let copies = []; loop { let b = a; b[0] = 1; copies.push(b); }",
                    limits),
            "error: Out of memory: a run may use at most 1 GiB (line 2, position 41)");
}

// Each case's source after `prefix`, and the outcome it must have.
void expect_outcomes(const std::string& prefix, std::initializer_list<Case> cases, const Limits& limits) {
  for (const Case& c : cases) EXPECT_EQ(outcome(prefix + c.source, limits), c.error) << c.name;
}

TEST(TextBound, EveryFunctionThatBuildsAStringStopsAtTheStringBound) {
  Limits limits;  // 16 MiB
  limits.max_time_ms = INT64_MAX;
  expect_outcomes("let a = []; a.pad(1_000_000, \"abcdefghijklmnopqrst\");\n",
                  {
                      Case{"to_json", "a.to_json()", "error: Length of string too large (line 2, position 2)"},
                      Case{"to_string", "a.to_string()", "error: Length of string too large (line 2, position 2)"},
                      Case{"to_debug", "a.to_debug()", "error: Length of string too large (line 2, position 2)"},
                      Case{"interpolation", "`${a}`", "error: Length of string too large (line 2, position 4)"},
                      Case{"concatenation", "\"\" + a", "error: Length of string too large (line 2, position 4)"},
                  },
                  limits);
  EXPECT_EQ(outcome("let a = []; a.pad(1000, 1); a.to_json().len()", limits), "value: 2001");
  // case mapping can triple a text's bytes ("ΐ" has three characters in upper case)
  const std::string greek = "let s = \"\"; s.pad(3_000_000, \"ΐ\");\n";
  EXPECT_EQ(outcome(greek + "s.to_upper()", limits), "error: Length of string too large (line 2, position 2)");
  EXPECT_EQ(outcome(greek + "s.make_upper()", limits), "error: Length of string too large (line 2, position 2)");
  EXPECT_EQ(outcome(greek + "s.crop(0, 2_000_000); s.to_upper().bytes", limits), "value: 12000000");
}

TEST(TextBound, BlobsJoinedToTextStayWithinTheStringAndBlobBounds) {
  Limits limits;
  limits.max_string_bytes = 1000;
  limits.max_time_ms = INT64_MAX;
  const char* too_long = "error: Length of string too large (line 2, position 28)";
  expect_outcomes(
      "let s = \"\"; s.pad(500, \"x\");\n",
      {
          Case{"text and blob", "let b = blob(600, 0x41); s + b", too_long},
          Case{"blob and text", "let b = blob(600, 0x41); b + s", too_long},
          Case{"blob added to text", "let b = blob(600, 0x41); s += b;", too_long},
          Case{"text added to blob", "let b = blob(600, 0x41); b += s;", "error: Size of BLOB too large (line 2, position 28)"},
          // each ill-formed byte takes the three bytes of U+FFFD
          Case{"replaced bytes", "let b = blob(400, 0xFF); \"\" + b", "error: Length of string too large (line 2, position 29)"},
          Case{"within the bounds", "let b = blob(100, 0xFF); b += s; [(\"\" + b).bytes, b.len()]", "value: [800, 600]"},
      },
      limits);
}

std::atomic<std::int64_t> fake_now{0};
// Each reading is a second later than the one before.
std::int64_t ticking_clock() { return fake_now.fetch_add(1000); }

TEST(TimeBound, ARunEndsWhenItsTimeIsUp) {
  Limits limits;
  limits.max_operations = UINT64_MAX;
  limits.clock_ms = ticking_clock;
  EXPECT_EQ(outcome("let n = 0;\nloop { n += 1; }", limits),
            "error: Time limit exceeded: a run may take at most 3 seconds (line 2, position 10)");
  limits.max_time_ms = 1500;
  EXPECT_EQ(outcome("let n = 0;\nloop { n += 1; }", limits),
            "error: Time limit exceeded: a run may take at most 1500 ms (line 2, position 10)");
  // not caught by the script
  EXPECT_EQ(outcome("try { loop {} } catch (e) { 1 }", limits),
            "error: Time limit exceeded: a run may take at most 1500 ms (line 1, position 7)");
  // a short run reads the clock once and is not stopped
  EXPECT_EQ(outcome("let n = 0; for i in 0..1000 { n += i; } n", limits), "value: 499500");
}

// A map literal of `entries` lines. Evaluating it takes one operation an entry, far fewer than
// the 65,536 after which a run first reads the clock: only compiling it can read the clock often.
std::string map_literal(int entries) {
  std::string s = "#{\n";
  for (int i = 0; i < entries; ++i) s += "  k" + std::to_string(i) + ": " + std::to_string(i) + ",\n";
  return s + "}";
}

// The line of the position at the end of a failure's text, 0 when there is none.
int failure_line(const std::string& text) {
  const auto at = text.rfind("(line ");
  return at == std::string::npos ? 0 : std::stoi(text.substr(at + 6));
}

// Only the time bound, on the ticking clock.
Limits ticking_time(std::int64_t max_ms) {
  Limits l;
  l.max_operations = UINT64_MAX;
  l.max_time_ms = max_ms;
  l.clock_ms = ticking_clock;
  return l;
}

TEST(TimeBound, CompilingIsPartOfTheRunsTime) {
  Limits limits = ticking_time(1500);
  const std::string prefix = "error: Time limit exceeded: a run may take at most 1500 ms (line ";
  // Compiling 40,000 entries reads the clock many times; each reading is a second later.
  const std::string big = map_literal(40'000);
  const std::string ended = outcome(big + ".len()", limits);
  EXPECT_EQ(ended.substr(0, prefix.size()), prefix) << ended;
  // where compiling had got to, inside the entries: not the run, which starts at line 1
  EXPECT_GT(failure_line(ended), 1) << ended;
  // given the time, the same script runs
  limits.max_time_ms = INT64_MAX;
  EXPECT_EQ(outcome(big + ".len()", limits), "value: 40000");
}

TEST(TimeBound, AModuleCompiledDuringTheRunCountsAndCannotBeCaught) {
  kalvex::testing::TempDir folder;
  kalvex::testing::write_file(std::filesystem::path(folder.path()) / "big.rhai",
                              "export const m = " + map_literal(40'000) + ";");
  const std::string source = "let r = 0;\ntry { import \"big\" as big; r = big::m.len(); } catch (e) { r = -1; }\nr";
  Limits limits = ticking_time(1500);
  const std::string prefix = "error: Time limit exceeded: a run may take at most 1500 ms (line ";
  const std::string ended = outcome(source, limits, folder.path());
  EXPECT_EQ(ended.substr(0, prefix.size()), prefix) << ended;
  EXPECT_GT(failure_line(ended), 3) << ended;  // in the module's entries
  limits.max_time_ms = INT64_MAX;
  EXPECT_EQ(outcome(source, limits, folder.path()), "value: 40000");
}

TEST(MemoryBound, CompilingCountsAgainstTheRunsMemory) {
  // Running a switch takes no memory to speak of, whatever its size; compiling one of 200,000
  // cases takes tens of megabytes.
  auto cases = [](int n) {
    std::string s = "switch buffer.len() {\n";
    for (int i = 0; i < n; ++i) s += "  " + std::to_string(i) + " => " + std::to_string(i) + ",\n";
    return s + "}";
  };
  const Limits limits = only_memory(std::size_t{16} << 20);
  EXPECT_EQ(outcome(cases(200'000), limits), "error: Out of memory: a run may use at most 16 MiB");
  EXPECT_EQ(outcome(cases(1'000), limits), "value: 0");
}

TEST(OperationBound, LibraryFunctionsChargeTheWorkTheyDo) {
  // Each loop does far more work than its count of plain operations; each must reach the bound
  // (a tenth of the default here) long before its last round, at the loop's next step.
  Limits limits;
  limits.max_operations = 5'000'000;
  limits.max_time_ms = INT64_MAX;
  const std::string map = "let m = #{}; for i in 0..100_000 { m[\"k\" + i] = i; }\n";
  const std::string strings = "let a = []; for i in 0..100_000 { a.push(\"k\" + (i * 7919 % 100_003)); }\n";
  const std::string floats = "let a = []; for i in 0..10_000 { a.push(i * 1.5); }\n";
  const std::string text = "let s = \"x\"; s.pad(1_000_000, \"x\");\n";
  const std::string unicode = "let u = \"\"; u.pad(1_000_000, \"Ä\\u3000\");\n";
  const std::string bytes = "let b = blob(1_000_000, 0x41);\n";
  for (const std::string& source : {
           std::string("let n = 0;\nloop { n += 1; }"),  // plain operations, for comparison
           map + "for n in 0..1000 { m.keys(); }",
           map + "for n in 0..1000 { m.values(); }",
           map + "for n in 0..1000 { let x = m + m; }",
           map + "for n in 0..1000 { m.to_json(); }",
           strings + "for n in 0..1000 { let b = a; b.sort(); }",
           floats + "for n in 0..10_000 { a.to_string(); }",
           text + "for n in 0..10_000 { let t = s; t.replace(\"x\", \"yy\"); }",
           text + "for n in 0..10_000 { let t = \"\"; t.pad(1_000_000, \"x\"); }",
           unicode + "for n in 0..10_000 { u.to_lower(); }",
           unicode + "for n in 0..10_000 { let t = u; t.make_upper(); }",
           unicode + "for n in 0..10_000 { u.split(); }",
           bytes + "for n in 0..1000 { let t = \"\" + b; }",
           text + "for n in 0..1000 { let t = blob(); t += s; }",
       }) {
    EXPECT_EQ(outcome(source, limits), "error: Too many operations (line 2, position 1)") << source;
  }
}

}  // namespace
