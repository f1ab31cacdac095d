#pragma once
// The analysis sidecar's algorithm source file, "thermal_calc.py" in a folder
// "python-sidecar/algorithm" near the working directory or near the executable. The program
// only shows and replaces its text; it never runs it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"

namespace kalvex::db {

inline constexpr std::string_view kAlgorithmNotFound = "thermal_calc.py를 찾을 수 없습니다";

// First match wins: "python-sidecar/algorithm/thermal_calc.py", then with "../" and "../../"
// before it, against `working_dir` (returned as the relative path when `working_dir` is
// empty, i.e. the process's own); then the executable's folder and up to 7 of its ancestors.
std::optional<std::filesystem::path> find_algorithm_source(
    const std::filesystem::path& working_dir, const std::optional<std::filesystem::path>& exe_path);
// The same for this process: its working directory and /proc/self/exe. Searched anew each call.
std::optional<std::filesystem::path> find_algorithm_source();

// The whole file as text; fails when it is not valid UTF-8, and at once, without reading, when
// it is no regular file (a named pipe that nobody writes would never answer).
Result<std::string> read_text_file(const std::filesystem::path& path);

// Replaces the file's content with exactly `content`, when opening it for writing succeeds (a
// file its user may not write fails with that error and stays as it was) and it is a regular
// file (anything else, such as a named pipe that nobody reads, is refused at once and left
// alone). Where the folder allows, the content goes to a temporary file beside it, flushed to
// disk, that takes the old file's owner, extended attributes (its access control list among
// them) and mode and is then renamed over it, so a failure at any point leaves the old file as
// it was. A file with other names (hard links), one in a folder that takes no new file and one
// whose owner or attributes a new file could not have are written in place instead. A symbolic
// link keeps pointing at the file it names.
Result<void> replace_file_contents(const std::filesystem::path& path, std::string_view content);

Result<std::string> read_algorithm_source();
Result<void> write_algorithm_source(std::string_view content);

}  // namespace kalvex::db
