#pragma once
// What the shell needs to open the application: its identity, its window, its icon, the page
// files and the commands the window may call. Built once at start-up and read-only afterwards.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/asset_table.hpp"

namespace kalvex::shell {

struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string crate_name;  // the lower-case library name of the package
};

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool maximizable = true;
  std::string url = "index.html";  // an application page: resolved in the asset table
  std::optional<int> max_width;
  std::optional<int> max_height;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool center = false;
  bool fullscreen = false;
  bool maximized = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
};

// The window icon: tightly packed RGBA rows.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig main_window;
  PackageInfo package;
  std::string dev_url;       // used by development builds only
  std::string frontend_dist;  // where the page's build output comes from
  std::vector<std::string> bundle_icons;
  Icon default_window_icon;
  AssetTable assets;
  // The shell's own ("plugin:") commands the window "main" may call; the program's own
  // commands need no entry.
  std::vector<std::string> window_permissions;

  bool permits(std::string_view command) const {
    for (const auto& p : window_permissions) {
      if (p == command) return true;
    }
    return false;
  }
};

}  // namespace kalvex::shell
