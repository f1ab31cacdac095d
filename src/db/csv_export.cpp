#include "db/csv_export.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>

#include "db/fs_errors.hpp"
#include "db/queries.hpp"
#include "db/regular_file.hpp"

namespace kalvex::db {

namespace {

// The exact conversion; handles every value, but costs most of an export's formatting time.
void append_fixed_exact(std::string& out, double value, int decimals) {
  // Wide enough for the largest finite double written in full with its decimals.
  std::array<char, 400> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                 std::chars_format::fixed, decimals);
  (void)ec;
  out.append(buf.data(), end);
}

// A shortcut for the usual instrument values. Scaled by 10^decimals and kept below 2^40, the
// product is off from the exact one by at most 2^-13; when it lies further than 2^-10 from a
// half-way point, rounding it to the nearest integer gives the same digits as the exact
// conversion. Anything else goes the exact way.
bool append_fixed_fast(std::string& out, double value, int decimals) {
  static constexpr double kScale[] = {1, 10, 100, 1000, 10000};
  static constexpr std::uint64_t kPow[] = {1, 10, 100, 1000, 10000};
  if (decimals < 0 || decimals > 4) return false;
  const double scaled = std::fabs(value) * kScale[decimals];
  if (!(scaled < 1099511627776.0)) return false;  // also refuses NaN and infinities
  const double whole = std::floor(scaled);
  const double fraction = scaled - whole;  // exact
  if (std::fabs(fraction - 0.5) <= 1.0 / 1024) return false;
  const std::uint64_t n = static_cast<std::uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
  if (std::signbit(value)) out.push_back('-');
  std::array<char, 24> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), n / kPow[decimals]);
  (void)ec;
  out.append(buf.data(), end);
  if (decimals > 0) {
    out.push_back('.');
    std::uint64_t rest = n % kPow[decimals];
    char digits[4];
    for (int i = decimals - 1; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    }
    out.append(digits, static_cast<std::size_t>(decimals));
  }
  return true;
}

void append_u64(std::string& out, std::uint64_t value) {
  std::array<char, 24> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  (void)ec;
  out.append(buf.data(), end);
}

// Rewrites the file in place, or creates it. Only a regular file is written: a named pipe at
// the path is refused at once, whether or not another process holds it open.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view content) {
  auto file = open_regular_file(path, O_WRONLY | O_CREAT, 0644);
  if (!file) return std::unexpected(std::move(file.error().text));
  if (::ftruncate(file->fd(), 0) != 0) return std::unexpected(os_error_text(errno));
  if (auto w = write_all(file->fd(), content); !w) return w;
  if (file->close() != 0) return std::unexpected(os_error_text(errno));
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

void append_fixed(std::string& out, double value, int decimals) {
  if (!append_fixed_fast(out, value, decimals)) append_fixed_exact(out, value, decimals);
}

void append_csv_line(std::string& out, const records::Frame& f) {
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
    // Grows with the lines as the frames are read: the measurement's stored frame_count is no
    // measure of them.
    std::string content(kCsvHeader);
    auto frames = visit_frames(conn, measurement_id, [&](const records::Frame& f) {
      append_csv_line(content, f);
    });
    if (!frames) return std::unexpected(std::move(frames.error()));

    std::string folder;
    if (auto saved = get_setting_value(conn, "save_path"); saved && *saved && !(*saved)->empty()) {
      folder = **saved;
    } else {
      folder = default_export_folder(getenv).string();
    }
    // The system's calls take a path up to its first NUL: the folder would be made under a
    // name the user never gave.
    if (folder.find('\0') != std::string::npos) {
      return std::unexpected(std::string(kNulInPathText));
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
