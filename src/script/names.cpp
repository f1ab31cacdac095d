#include "script/names.hpp"

#include <array>
#include <cctype>
#include <string>

namespace kalvex::script {

bool is_safe_script_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
#ifdef _WIN32
  if (is_windows_reserved_name(name)) return false;
#endif
  return true;
}

bool is_windows_reserved_name(std::string_view name) {
  if (name.find(':') != std::string_view::npos) return true;
  // Windows opens a device for these names whatever extension follows.
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (auto& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const std::array<std::string_view, 6> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (auto d : plain) {
    if (stem == d) return true;
  }
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' &&
         stem[3] <= '9';
}

}  // namespace kalvex::script
