#pragma once
// The platform's own message for a failed file-system call, the way the page sees it:
// "Permission denied (os error 13)".
#include <string>
#include <string_view>
#include <system_error>

namespace kalvex::db {

// A path that holds a NUL character, refused before any file-system call sees it.
inline constexpr std::string_view kNulInPathText = "file name contained an unexpected NUL byte";

std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& ec);

}  // namespace kalvex::db
