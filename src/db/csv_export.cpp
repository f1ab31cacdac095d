#include "db/csv_export.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>

#include "db/fs_errors.hpp"
#include "db/queries.hpp"

namespace kalvex::db {

namespace {

void append_fixed(std::string& out, double value, int decimals) {
  // Wide enough for the largest finite double written in full with its decimals.
  std::array<char, 400> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                 std::chars_format::fixed, decimals);
  (void)ec;
  out.append(buf.data(), end);
}

void append_u64(std::string& out, std::uint64_t value) {
  std::array<char, 24> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  (void)ec;
  out.append(buf.data(), end);
}

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(os_error_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace

bool is_exportable_id(std::string_view measurement_id) {
  for (const char c : measurement_id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void append_csv_line(std::string& out, const app::Frame& f) {
  append_u64(out, f.seq);
  out.push_back(',');
  append_u64(out, f.timestamp_ms);
  out.push_back(',');
  append_fixed(out, f.temperature_c, 4);
  out.push_back(',');
  append_fixed(out, f.current_ma, 2);
  out.push_back(',');
  append_fixed(out, f.voltage_mv, 2);
  out.push_back('\n');
}

std::filesystem::path default_export_folder(const GetEnv& getenv) {
  std::filesystem::path profile = ".";
  for (const char* name : {"USERPROFILE", "HOME"}) {
    if (auto value = getenv(name); value && is_valid_utf8(*value)) {
      profile = *value;
      break;
    }
  }
  return profile / "Documents" / "Kalvex";
}

Result<std::string> export_csv(DbState& db, std::string_view measurement_id,
                               const GetEnv& getenv) {
  // The id becomes part of a file name: refuse anything that could lead elsewhere before
  // touching the database or the disk.
  if (!is_exportable_id(measurement_id)) {
    return std::unexpected(std::string(
        "측정 ID에 파일 이름으로 쓸 수 없는 문자가 있습니다 (영문자, 숫자, '-', '_'만 허용)"));
  }
  return db.with([&](Database& conn) -> Result<std::string> {
    std::string content;
    // About 45 bytes a line; sized up front so the content is not copied as it grows.
    content.reserve(kCsvHeader.size() + frame_count_hint(conn, measurement_id) * 56);
    content += kCsvHeader;
    auto frames = visit_frames(conn, measurement_id, [&](const app::Frame& f) {
      append_csv_line(content, f);
    });
    if (!frames) return std::unexpected(std::move(frames.error()));

    std::string folder;
    if (auto saved = get_setting_value(conn, "save_path"); saved && *saved && !(*saved)->empty()) {
      folder = **saved;
    } else {
      folder = default_export_folder(getenv).string();
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(os_error_text(ec));

    std::string path = folder;
    if (path.back() != '/') path.push_back('/');
    path += "kalvex_";
    path += measurement_id;
    path += ".csv";
    if (auto w = write_whole_file(path, content); !w) return std::unexpected(std::move(w.error()));
    return path;
  });
}

}  // namespace kalvex::db
