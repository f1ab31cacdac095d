#pragma once
// Files the page hands out (an `a` element with `download` and a blob or data address) are
// saved in the user's download folder under the name the page gave, made safe for the file
// system and never over an existing file: "name (1).ext", "name (2).ext", … as desktop
// browsers do. A download is written to a hidden temporary file in the folder and only takes its
// final name once it is complete, so a failed one never leaves a partial file under that name.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct _WebKitWebContext;

namespace kalvex::shell {

// The name a suggested download name is saved under: valid UTF-8 with path separators made "_",
// control characters dropped, surrounding blanks and dots trimmed (so no "." or ".." and no
// hidden file), at most kMaxDownloadNameBytes bytes with its extension kept; "download" when
// nothing is left.
std::string safe_download_name(std::string_view suggested);
inline constexpr std::size_t kMaxDownloadNameBytes = 200;

// The name the page gave for a download from `uri`, given WebKit's suggestion: for a data
// address without a usable `download` name WebKit suggests the address's own tail
// ("octet-stream;base64,…", "GgoAAAA.png"), which is no name at all: "" then (which becomes
// "download"), or "download" with the extension WebKit added for the media type.
std::string page_given_name(std::string_view uri, std::string_view suggested);

// `name` with " (n)" before its extension ("a.png", 2 → "a (2).png"; "README", 1 → "README (1)";
// ".bashrc" has no extension); n == 0 gives the name itself.
std::string numbered_download_name(std::string_view name, unsigned n);

// Moves the finished file `from` into `folder` as `name`, or as the first of "name (1)",
// "name (2)", … that does not exist, never replacing a file (nor a link) that is there. Returns
// the path it took, or the reason it failed (`from` is left in place then).
std::expected<std::filesystem::path, std::string> place_download(const std::filesystem::path& from,
                                                                  const std::filesystem::path& folder,
                                                                  std::string_view name);

// The user's download folder: the XDG download directory, or ~/Downloads when none is set.
std::filesystem::path download_folder();
// The same from GLib's answers: the XDG download directory (null when no user-dirs file names
// one) and the home folder.
std::filesystem::path download_folder(const char* xdg_download_dir, const char* home_dir);

// Whether a navigation to `uri` is a file the page hands out: a blob of the application's own
// origin or a data address.
bool is_page_download_uri(std::string_view uri);

// How one download ended: saved at `path`, or not saved for the reason `error`.
struct DownloadOutcome {
  std::string uri;  // the address the page handed out
  std::optional<std::filesystem::path> path;
  std::string error;
};

// The event that tells the page how each of its downloads ended, and its payload:
// {"url": the address, "saved": true or false, "path": text or null, "error": text or null}.
inline constexpr const char* kDownloadEndedEvent = "download:ended";
std::string download_outcome_json(const DownloadOutcome& outcome);

// Saves every download that starts in `context` as above and hands how each ended, once, to
// `report` (on the main thread); failures also go to the log (stderr).
void handle_downloads(_WebKitWebContext* context, std::function<void(const DownloadOutcome&)> report);

}  // namespace kalvex::shell
