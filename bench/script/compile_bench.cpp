// Compiling large scripts: for each shape of script, the time per entry at 10k, 40k and 160k
// entries. Compiling is linear when the time per entry stays flat; the table at the end gives
// each size's time per entry against the 10k one of the same run (goal: about 1x; a cost that
// grows with the square of the size gives 4x and 16x).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "script/interp.hpp"
#include "script/parser.hpp"

namespace {

using namespace kalvex::script;

struct Shape {
  const char* name;
  std::function<std::string(int)> source;  // a script of n entries
};

std::string numbered(int n, const std::function<std::string(int)>& entry) {
  std::string s;
  for (int i = 0; i < n; ++i) s += entry(i);
  return s;
}

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"map_literal",
       [](int n) {
         return "#{\n" + numbered(n, [](int i) { return "  k" + std::to_string(i) + ": " + std::to_string(i) + ",\n"; }) + "}";
       }},
      {"integer_switch",
       [](int n) {
         return "switch buffer.len() {\n" +
                numbered(n, [](int i) { return "  " + std::to_string(i) + " => " + std::to_string(i) + ",\n"; }) +
                "  _ => -1\n}";
       }},
      {"string_switch",
       [](int n) {
         return "switch \"x\" {\n" +
                numbered(n, [](int i) { return "  \"c" + std::to_string(i) + "\" => " + std::to_string(i) + ",\n"; }) +
                "  _ => -1\n}";
       }},
      // every line reads the first variable and calls a function that no variable names
      {"variables",
       [](int n) {
         return "let v0 = 0;\n" +
                numbered(n, [](int i) { return "let v" + std::to_string(i + 1) + " = max(v0, " + std::to_string(i) + ");\n"; });
       }},
      {"closure_captures",
       [](int n) {
         return numbered(n, [](int i) { return "let v" + std::to_string(i) + " = " + std::to_string(i) + ";\n"; }) +
                "let c = || [\n" + numbered(n, [](int i) { return "  v" + std::to_string(i) + ",\n"; }) + "];";
       }},
      {"scope_queries",
       [](int n) {
         return numbered(n, [](int i) { return "let v" + std::to_string(i) + " = is_def_var(\"v0\");\n"; });
       }},
      {"typed_methods",
       [](int n) {
         return numbered(n, [](int i) {
           return "fn t" + std::to_string(i) + ".f() { " + std::to_string(i) + " }\n1.f();\n";
         });
       }},
      {"parameters",
       [](int n) {
         return "fn f(\n" + numbered(n, [](int i) { return "  a" + std::to_string(i) + ",\n"; }) + ") { a0 }";
       }},
  };
  return all;
}

constexpr int kSizes[] = {10'000, 40'000, 160'000};

std::shared_ptr<Program> compile_once(const std::string& source) {
  Limits limits;
  limits.max_time_ms = INT64_MAX;
  TimeBound time(limits);  // read as a run reads it, though it never runs out here
  return compile(source, {"buffer"}, "", limits.max_expr_depth, time);
}

void BM_Compile(benchmark::State& state, const Shape& shape) {
  const int n = static_cast<int>(state.range(0));
  const std::string source = shape.source(n);
  // One compilation before the timed ones, so that every size compiles into memory it has
  // used before, as the smallest sizes always do (see main).
  compile_once(source);
  for (auto _ : state) {
    auto prog = compile_once(source);
    benchmark::DoNotOptimize(prog);
  }
  state.counters["per_entry"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Prints, after the usual lines, the time per entry of each shape and size and its ratio to the
// smallest size's.
class PerEntryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const auto it = run.counters.find("per_entry");
      if (it == run.counters.end()) continue;
      per_entry_[run.run_name.function_name][static_cast<int>(run.run_name.args.empty() ? 0 : std::stoi(run.run_name.args))] =
          it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-28s", "time per entry (us)");
    for (int n : kSizes) std::printf(" %9dk", n / 1000);
    std::printf("   ratio to %dk\n", kSizes[0] / 1000);
    for (const auto& [name, by_size] : per_entry_) {
      std::printf("%-28s", name.c_str());
      for (int n : kSizes) {
        const auto it = by_size.find(n);
        std::printf(" %10.3f", it == by_size.end() ? 0.0 : it->second * 1e6);
      }
      const auto base = by_size.find(kSizes[0]);
      std::printf("  ");
      for (int n : kSizes) {
        const auto it = by_size.find(n);
        if (base == by_size.end() || it == by_size.end() || base->second <= 0) continue;
        std::printf(" %5.2fx", it->second / base->second);
      }
      std::printf("\n");
    }
  }

 private:
  std::map<std::string, std::map<int, double>> per_entry_;
};

}  // namespace

int main(int argc, char** argv) {
  // Freed memory stays with the process and is taken again: otherwise only the large sizes get
  // fresh pages from the system for each compilation (their blocks are mapped and unmapped each
  // time), and on a machine whose first touch of a page is dear (17 us a page on one virtual
  // machine here) that cost, not compiling, is what grows with the size.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  for (const Shape& shape : shapes()) {
    auto* b = benchmark::RegisterBenchmark((std::string("BM_Compile/") + shape.name).c_str(),
                                           [&shape](benchmark::State& state) { BM_Compile(state, shape); });
    for (int n : kSizes) b->Arg(n);
    b->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  PerEntryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
