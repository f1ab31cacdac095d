#pragma once
// The platform's own message for a failed file-system call, the way the page sees it:
// "Permission denied (os error 13)".
#include <string>
#include <system_error>

namespace kalvex::db {

std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& ec);

}  // namespace kalvex::db
