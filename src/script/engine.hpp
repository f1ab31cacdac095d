#pragma once
// Running a script: compile and evaluate text with host variables in scope, on a thread of its
// own whose stack is large enough that the limits, not the stack, end runaway scripts.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "script/interp.hpp"
#include "script/value.hpp"

namespace kalvex::script {

struct RunOptions {
  Limits limits;
  // Folder where `import "name"` finds "name.rhai"; empty refuses every import.
  std::string module_folder;
  // The script's own file, so that a module importing it back is caught as a cycle at once.
  std::string script_path;
  std::size_t stack_bytes = std::size_t{64} << 20;
};

// The script's value, or the failure as text (kind, detail and " (line L, position P)").
std::expected<Value, std::string> eval_script(std::string_view source,
                                              std::vector<std::pair<std::string, Value>> vars,
                                              const RunOptions& options = {});

// Runs `job` on a fresh thread with a stack of `stack_bytes` and waits for it.
void run_with_stack(std::size_t stack_bytes, void (*job)(void*), void* arg);

}  // namespace kalvex::script
