#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/ast.hpp"
#include "script/interp.hpp"

namespace kalvex::script {

// Compiles script text. `scope_vars` are the names the host puts in the first slots of the top
// level, in order. Throws SyntaxError, or the run's failure when `time` runs out meanwhile.
std::shared_ptr<Program> compile(std::string_view source, const std::vector<std::string>& scope_vars,
                                 std::string folder, int max_expr_depth, TimeBound& time);

}  // namespace kalvex::script
