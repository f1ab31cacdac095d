#pragma once
// What the shell needs to open the application: its identity, its window and the page files.
#include <cstdint>
#include <string>

namespace kalvex::shell {

class AssetTable;

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool maximizable = true;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig main_window;
  const AssetTable* assets = nullptr;
};

}  // namespace kalvex::shell
