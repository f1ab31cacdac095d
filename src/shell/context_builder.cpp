#include "shell/context_builder.hpp"

namespace kalvex::shell {

AppContext build_app_context(const AssetTable& assets) {
  AppContext context;
  context.product_name = "Kalvex";
  context.version = "0.1.0";
  context.identifier = "com.kalvex.app";
  context.package = PackageInfo{"Kalvex", SemanticVersion{0, 1, 0}, "",
                                "Kalvex — 열전도도 측정 장비 연동 소프트웨어", "kalvex"};
  context.dev_url = "http://localhost:1420";
  context.frontend_dist = "../dist";
  context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                          "icons/icon.icns", "icons/icon.ico"};

  WindowConfig& window = context.main_window;
  window.label = "main";
  window.url = "index.html";
  window.title = "Kalvex — 열전도도 측정";
  window.width = 1280;
  window.height = 800;
  window.min_width = 1024;
  window.min_height = 640;

  // Opaque #F7C34F, 16 x 16.
  Icon& icon = context.default_window_icon;
  icon.width = 16;
  icon.height = 16;
  icon.rgba.reserve(16 * 16 * 4);
  for (int i = 0; i < 16 * 16; ++i) icon.rgba.insert(icon.rgba.end(), {247, 195, 79, 255});

  context.assets = assets;
  context.window_permissions = {"plugin:event|listen", "plugin:event|unlisten", "plugin:shell|open"};
  return context;
}

}  // namespace kalvex::shell
