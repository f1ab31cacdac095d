#include "shell/context_builder.hpp"

namespace kalvex::shell {

AppContext build_app_context() {
  AppContext context;
  context.product_name = "Kalvex";
  context.version = "0.1.0";
  context.identifier = "com.kalvex.app";
  context.main_window = WindowConfig{"main", "Kalvex — 열전도도 측정", 1280, 800, 1024, 640, true, true};
  return context;
}

}  // namespace kalvex::shell
