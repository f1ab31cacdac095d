#include "shell/webkitgtk/downloads.hpp"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "records/json_writer.hpp"
#include "shell/webkitgtk/webkit_shell.hpp"

namespace kalvex::shell {

namespace {

namespace fs = std::filesystem;

constexpr unsigned kMaxNumbered = 10'000;
// An extension longer than this is part of the name, not an extension ("a.<a long text>").
constexpr std::size_t kMaxExtensionBytes = 32;

bool is_trimmed(char c) { return c == ' ' || c == '.'; }

// Where the extension begins: the last dot that is not the first character, or npos.
std::size_t extension_start(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes) {
    return std::string_view::npos;
  }
  return dot;
}

// The longest prefix of `text` of at most `bytes` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

bool is_data_uri(std::string_view uri) {
  return uri.size() >= 5 && g_ascii_strncasecmp(uri.data(), "data:", 5) == 0;
}

void log_line(const std::string& text) { std::cerr << "kalvex: " << text << '\n'; }

using Report = std::function<void(const DownloadOutcome&)>;

// One download's progress, kept on the download object until it goes.
struct Download {
  std::string uri;
  std::string name;
  fs::path folder;
  fs::path temporary;
  // Why it was not saved; empty while nothing has gone wrong.
  std::string error;
  Report report;
};

void remove_temporary(Download& d) {
  if (d.temporary.empty()) return;
  std::error_code ec;
  fs::remove(d.temporary, ec);
  d.temporary.clear();
}

// The first reason a download fails is the one kept and told.
void fail(Download& d, const std::string& reason) {
  if (!d.error.empty()) return;
  d.error = reason;
  log_line("the download of \"" + (d.name.empty() ? std::string("download") : d.name) + "\" failed: " + reason);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* d = static_cast<Download*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  d->name = safe_download_name(page_given_name(uri != nullptr ? uri : "", suggested != nullptr ? suggested : ""));
  d->folder = download_folder();
  std::error_code ec;
  fs::create_directories(d->folder, ec);
  if (ec || !fs::is_directory(d->folder, ec)) {
    fail(*d, "the download folder " + d->folder.string() + " cannot be created" + (ec ? ": " + ec.message() : ""));
    webkit_download_cancel(download);
    return TRUE;
  }
  // Hidden while it is written; it gets its final name once complete (on_finished).
  std::string pattern = (d->folder / ("." + d->name + ".XXXXXX.part")).string();
  const int fd = g_mkstemp_full(pattern.data(), O_RDWR | O_CLOEXEC, 0644);
  if (fd < 0) {
    fail(*d, "cannot create a file in " + d->folder.string() + ": " + std::strerror(errno));
    webkit_download_cancel(download);
    return TRUE;
  }
  close(fd);
  d->temporary = pattern;
  gchar* destination = g_filename_to_uri(pattern.c_str(), nullptr, nullptr);
  // The file was made for this download just now; nothing else is replaced.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, destination);
  g_free(destination);
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* d = static_cast<Download*>(data);
  remove_temporary(*d);
  fail(*d, error != nullptr ? error->message : "unknown reason");
}

// Emitted once at the end of every download, also after "failed".
void on_finished(WebKitDownload*, gpointer data) {
  auto* d = static_cast<Download*>(data);
  DownloadOutcome outcome{d->uri, std::nullopt, {}};
  if (d->error.empty() && d->temporary.empty()) fail(*d, "it was given no place to be saved");
  if (d->error.empty()) {
    auto placed = place_download(d->temporary, d->folder, d->name);
    if (placed) {
      d->temporary.clear();
      outcome.path = *placed;
    } else {
      fail(*d, placed.error());
      remove_temporary(*d);
    }
  }
  outcome.error = d->error;
  if (d->report) d->report(outcome);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* d = new Download;
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  d->uri = uri != nullptr ? uri : "";
  d->report = *static_cast<Report*>(data);
  g_object_set_data_full(G_OBJECT(download), "kalvex-download", d,
                         [](gpointer p) { delete static_cast<Download*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), d);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), d);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), d);
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  std::string raw(suggested);
  std::erase(raw, '\0');
  // A stray byte becomes U+FFFD: GLib and the file chooser take UTF-8 names only.
  gchar* fixed = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
  const std::string text(fixed);
  g_free(fixed);
  std::string out;
  out.reserve(text.size());
  for (const char* p = text.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f)) continue;
    if (c == '/' || c == '\\') {
      out.push_back('_');
      continue;
    }
    out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
  }
  std::size_t begin = 0;
  std::size_t end = out.size();
  while (begin < end && is_trimmed(out[begin])) ++begin;
  while (end > begin && is_trimmed(out[end - 1])) --end;
  std::string_view name = std::string_view(out).substr(begin, end - begin);
  if (name.empty()) return "download";
  if (name.size() <= kMaxDownloadNameBytes) return std::string(name);
  const auto dot = extension_start(name);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  return std::string(utf8_prefix(stem, kMaxDownloadNameBytes - extension.size())) + std::string(extension);
}

std::string page_given_name(std::string_view uri, std::string_view suggested) {
  if (suggested.empty() || !is_data_uri(uri)) return std::string(suggested);
  const std::string text(uri);
  gchar* unescaped = g_uri_unescape_string(text.c_str(), nullptr);
  const std::string decoded = unescaped != nullptr ? unescaped : "";
  g_free(unescaped);
  const auto is_tail = [&](std::string_view part) {
    return !part.empty() && (uri.ends_with(part) || std::string_view(decoded).ends_with(part));
  };
  if (is_tail(suggested)) return {};
  // WebKit adds an extension for the media type ("….png"): that much of it is worth keeping.
  const auto dot = extension_start(suggested);
  if (dot != std::string_view::npos && is_tail(suggested.substr(0, dot))) {
    return "download" + std::string(suggested.substr(dot));
  }
  return std::string(suggested);
}

std::string numbered_download_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  const auto dot = extension_start(name);
  const std::string number = " (" + std::to_string(n) + ")";
  if (dot == std::string_view::npos) return std::string(name) + number;
  return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
}

std::expected<fs::path, std::string> place_download(const fs::path& from, const fs::path& folder,
                                                    std::string_view name) {
  for (unsigned n = 0; n < kMaxNumbered; ++n) {
    const fs::path target = folder / numbered_download_name(name, n);
    // Never over an existing name: the move itself refuses one, so a file that appears meanwhile
    // is kept too.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) {
      return std::unexpected("cannot move it to " + target.string() + ": " + std::strerror(errno));
    }
    // A file system without that move: a new link fails on an existing name as well.
    if (link(from.c_str(), target.c_str()) == 0) {
      unlink(from.c_str());
      return target;
    }
    if (errno == EEXIST) continue;
    return std::unexpected("cannot move it to " + target.string() + ": " + std::strerror(errno));
  }
  return std::unexpected("every name from \"" + std::string(name) + "\" to \"" +
                         numbered_download_name(name, kMaxNumbered - 1) + "\" is taken in " + folder.string());
}

fs::path download_folder() {
  return download_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
}

fs::path download_folder(const char* xdg_download_dir, const char* home_dir) {
  if (xdg_download_dir != nullptr && xdg_download_dir[0] != '\0') return fs::path(xdg_download_dir);
  return fs::path(home_dir != nullptr ? home_dir : "") / "Downloads";
}

bool is_page_download_uri(std::string_view uri) {
  const std::string blob = std::string("blob:") + kAppOrigin + "/";
  return uri.starts_with(blob) || is_data_uri(uri);
}

std::string download_outcome_json(const DownloadOutcome& outcome) {
  std::string text = "{\"url\":";
  records::append_json_string(text, outcome.uri);
  if (outcome.path) {
    text += ",\"saved\":true,\"path\":";
    records::append_json_string(text, outcome.path->string());
    return text + ",\"error\":null}";
  }
  text += ",\"saved\":false,\"path\":null,\"error\":";
  records::append_json_string(text, outcome.error);
  return text + "}";
}

void handle_downloads(WebKitWebContext* context, std::function<void(const DownloadOutcome&)> report) {
  g_signal_connect_data(context, "download-started", G_CALLBACK(on_download_started),
                        new Report(std::move(report)),
                        [](gpointer p, GClosure*) { delete static_cast<Report*>(p); }, GConnectFlags{});
}

}  // namespace kalvex::shell
