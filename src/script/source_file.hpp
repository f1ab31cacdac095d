#pragma once
// Reading a module's script file for `import`, so that no other process can hold the run: the
// file is opened without waiting and read only when it is a regular file (or a symbolic link to
// one). A named pipe that nobody writes would otherwise stop the script for ever.
#include <expected>
#include <string>

namespace kalvex::script {

struct SourceFailure {
  bool missing = false;  // nothing to read there: absent, unreadable, or a folder
  std::string text;      // what stands there instead, or the system's text of a failed read
};

std::expected<std::string, SourceFailure> read_source_file(const std::string& path);

}  // namespace kalvex::script
