#include "script/engine.hpp"

#include <pthread.h>

#include <new>
#include <stdexcept>

#include "script/budget.hpp"
#include "script/parser.hpp"

namespace kalvex::script {

namespace {

struct Job {
  std::string_view source;
  std::vector<std::pair<std::string, Value>> vars;
  const RunOptions* options;
  std::expected<Value, std::string> result = std::unexpected(std::string("script did not run"));
};

std::string mebibytes_text(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

void run_job(void* p) {
  auto& job = *static_cast<Job*>(p);
  const Limits& limits = job.options->limits;
  // Both bounds run from before compiling: a script cannot hold the thread longer, nor take more
  // memory, by being large rather than by looping.
  MemoryBudget budget(limits.max_memory_bytes);
  try {
    TimeBound time(limits);
    std::vector<std::string> names;
    std::vector<Value> values;
    for (auto& [n, v] : job.vars) {
      names.push_back(n);
      values.push_back(std::move(v));
    }
    auto prog = compile(job.source, names, job.options->module_folder, limits.max_expr_depth, time);
    Interp in(limits, time);
    if (!job.options->script_path.empty()) in.enter_module(job.options->script_path);
    job.result = in.run_program(prog, std::move(values));
    return;
  } catch (...) {
    // The failure's text is made outside the bound: it may be the bound that ended the run.
    budget.stop();
    try {
      throw;
    } catch (const SyntaxError& e) {
      job.result = std::unexpected(e.text);
    } catch (const RuntimeError& e) {
      job.result = std::unexpected(e.text());
    } catch (const std::bad_alloc&) {
      std::string text = budget.exceeded() ? "Out of memory: a run may use at most " +
                                                 mebibytes_text(limits.max_memory_bytes)
                                           : std::string("Out of memory while running the script");
      job.result = std::unexpected(current_pos.line > 0 ? with_pos(std::move(text), current_pos) : text);
    } catch (const std::exception& e) {
      job.result = std::unexpected(std::string(e.what()));
    } catch (...) {
      job.result = std::unexpected(std::string("the script failed"));
    }
  }
}

struct Trampoline {
  void (*job)(void*);
  void* arg;
};

void* thread_main(void* p) {
  auto* t = static_cast<Trampoline*>(p);
  t->job(t->arg);
  return nullptr;
}

}  // namespace

void run_with_stack(std::size_t stack_bytes, void (*job)(void*), void* arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  Trampoline t{job, arg};
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, thread_main, &t);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("could not start the script thread");
  pthread_join(thread, nullptr);
}

std::expected<Value, std::string> eval_script(std::string_view source,
                                              std::vector<std::pair<std::string, Value>> vars,
                                              const RunOptions& options) {
  Job job{source, std::move(vars), &options};
  try {
    run_with_stack(options.stack_bytes, run_job, &job);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return std::move(job.result);
}

}  // namespace kalvex::script
