#include "device/parser_scripts.hpp"

#include <cmath>
#include <system_error>

#include "db/regular_file.hpp"
#include "records/json_writer.hpp"
#include "script/engine.hpp"
#include "script/names.hpp"
#include "script/unicode.hpp"

namespace kalvex::device {

namespace fs = std::filesystem;
using script::Type;
using script::Value;

namespace {

constexpr const char* kFolders[] = {"python-sidecar/parsers", "../python-sidecar/parsers",
                                    "../../python-sidecar/parsers"};

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void remove_all(std::string& s, std::string_view what) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

RhaiParseResult failure(std::string message) {
  RhaiParseResult r;
  r.ok = false;
  r.error = std::move(message);
  return r;
}

// The most a frame can take in the reply: its names escaped at worst, its numbers at their
// longest, and the fixed keys.
constexpr std::size_t kReplyBytes = 64;
constexpr std::size_t kFrameBytes = 70;
constexpr std::size_t kFieldBytes = 28;

std::size_t frame_reply_bytes(const ParsedFrame& frame) {
  std::size_t n = kFrameBytes;
  for (const auto& [name, value] : frame.fields) {
    n += kFieldBytes;
    for (unsigned char c : name) n += c < 0x20 ? 6 : (c == '"' || c == '\\') ? 2 : c >= 0x80 ? 3 : 1;
  }
  return n;
}

std::string size_text(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

ParserSearch ParserSearch::current() {
  ParserSearch s;
  std::error_code ec;
  s.working_dir = fs::current_path(ec);
  if (ec) s.working_dir = ".";
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) s.executable = exe;
  return s;
}

std::vector<std::uint8_t> decode_hex_payload(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    auto a = static_cast<unsigned char>(text[i]);
    auto b = static_cast<unsigned char>(text[i + 1]);
    int hi = hex_digit(a);
    int lo = hex_digit(b);
    if (hi >= 0 && lo >= 0) {
      out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    } else if (a == '+' && lo >= 0) {
      out.push_back(static_cast<std::uint8_t>(lo));
    }
  }
  if (out.empty()) out.assign(text.begin(), text.end());
  return out;
}

std::optional<fs::path> find_parser_file(std::string_view parser_name, const ParserSearch& where) {
  // The name comes from the page: only a plain file name may reach the file system.
  if (!script::is_safe_script_name(parser_name)) return std::nullopt;
  const std::string file = std::string(parser_name) + ".rhai";
  for (const char* folder : kFolders) {
    fs::path candidate = where.working_dir / folder / file;
    if (entry_exists(candidate)) return candidate;
  }
  if (!where.executable) return std::nullopt;
  fs::path dir = where.executable->parent_path();
  for (int level = 0; level < 8 && !dir.empty(); ++level) {
    fs::path candidate = dir / "python-sidecar" / "parsers" / file;
    if (entry_exists(candidate)) return candidate;
    fs::path up = dir.parent_path();
    if (up == dir) break;
    dir = up;
  }
  return std::nullopt;
}

std::optional<ParsedFrame> frame_to_json(const Value& element0) {
  const Value& element = element0.deref();
  if (!element.is(Type::Map)) return std::nullopt;
  ParsedFrame frame;
  const auto& m = element.map_ref();
  if (auto it = m.find("timestamp_ms"); it != m.end() && it->second.deref().is(Type::Int)) {
    frame.timestamp_ms = it->second.deref().as_int();
  }
  if (auto it = m.find("fields"); it != m.end() && it->second.deref().is(Type::Map)) {
    for (const auto& [name, v0] : it->second.deref().map_ref()) {
      const Value& v = v0.deref();
      FieldValue fv;
      if (v.is(Type::Float)) {
        if (std::isfinite(v.as_float())) fv = v.as_float();
      } else if (v.is(Type::Int)) {
        fv = v.as_int();
      }
      frame.fields.emplace_back(name, fv);
    }
  }
  return frame;
}

RhaiParseResult run_rhai_parser_script(const fs::path& path, const std::vector<std::uint8_t>& bytes,
                                       const ResultBounds& bounds, const script::Limits& limits) {
  // Read so that no other process can hold the command: a named pipe is refused unread.
  auto read = db::read_regular_file(path);
  if (!read) return failure(std::move(read.error()));
  const std::string& text = *read;
  if (!records::is_valid_utf8(text)) return failure("stream did not contain valid UTF-8");

  script::Array buffer;
  buffer.reserve(bytes.size());
  for (auto b : bytes) buffer.push_back(Value::integer(b));
  script::RunOptions options;
  options.limits = limits;
  options.module_folder = path.parent_path().string();
  if (options.module_folder.empty()) options.module_folder = ".";
  options.script_path = (fs::path(options.module_folder) / path.filename()).string();
  auto value = script::eval_script(text, {{"buffer", Value::array(std::move(buffer))}}, options);
  if (!value) return failure(value.error());
  const Value& result = value->deref();
  if (!result.is(Type::Map)) return failure("스크립트가 Map을 반환하지 않음");

  RhaiParseResult r;
  r.ok = true;
  const auto& m = result.map_ref();
  if (auto it = m.find("consumed"); it != m.end() && it->second.deref().is(Type::Int)) {
    r.consumed = it->second.deref().as_int();
  }
  if (auto it = m.find("frames"); it != m.end() && it->second.deref().is(Type::Array)) {
    std::size_t reply_bytes = kReplyBytes;
    for (const auto& element : it->second.deref().arr()) {
      auto frame = frame_to_json(element);
      if (!frame) continue;
      if (r.frames.size() == bounds.max_frames) {
        return failure("Too many frames: a result may hold at most " + std::to_string(bounds.max_frames) + " frames");
      }
      reply_bytes += frame_reply_bytes(*frame);
      if (reply_bytes > bounds.max_reply_bytes) {
        return failure("Result too large: a reply may hold at most " + size_text(bounds.max_reply_bytes));
      }
      r.frames.push_back(std::move(*frame));
    }
  }
  return r;
}

std::set<std::string> list_parser_names(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return names;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = script::decode_utf8_lossy(it->path().filename().native());
    if (name.ends_with(".rhai")) {
      remove_all(name, ".rhai");
    } else if (name.ends_with("_parser.py")) {
      remove_all(name, "_parser.py");
    } else {
      continue;
    }
    // Only names that running accepts are offered.
    if (script::is_safe_script_name(name)) names.insert(std::move(name));
  }
  return names;
}

ParserNames list_parsers(const ParserSearch& where) {
  ParserNames out;
  for (const char* folder : kFolders) {
    fs::path dir = where.working_dir / folder;
    std::error_code ec;
    if (!fs::exists(dir, ec)) continue;
    fs::directory_iterator probe(dir, ec);
    if (ec) continue;  // present but not listable: the next folder is tried
    auto names = list_parser_names(dir);
    out.names.assign(names.begin(), names.end());
    return out;
  }
  return out;
}

std::expected<RhaiParseResult, std::string> run_rhai_parser(std::string_view parser_name,
                                                            std::string_view data_hex,
                                                            const ParserSearch& where,
                                                            const script::Limits& limits) {
  auto bytes = decode_hex_payload(data_hex);
  auto path = find_parser_file(parser_name, where);
  if (!path) return std::unexpected(std::string(parser_name) + ".rhai 파서 파일을 찾을 수 없습니다");
  return run_rhai_parser_script(*path, bytes, {}, limits);
}

void write_json(records::JsonWriter& w, const ParsedFrame& frame) {
  w.begin_object();
  w.key("checksum_ok").value(true);
  w.key("fields").begin_object();
  for (const auto& [name, v] : frame.fields) {
    w.key(name);
    if (std::holds_alternative<std::int64_t>(v)) {
      w.value(std::get<std::int64_t>(v));
    } else if (std::holds_alternative<double>(v)) {
      w.value(std::get<double>(v));
    } else {
      w.null();
    }
  }
  w.end_object();
  w.key("timestamp_ms").value(frame.timestamp_ms);
  w.end_object();
}

void write_json(records::JsonWriter& w, const RhaiParseResult& result) {
  w.begin_object();
  w.key("consumed").value(result.consumed);
  w.key("error").value(result.error);
  w.key("frames").begin_array();
  for (const auto& f : result.frames) write_json(w, f);
  w.end_array();
  w.key("ok").value(result.ok);
  w.end_object();
}

void write_json(records::JsonWriter& w, const ParserNames& list) {
  w.begin_array();
  for (const auto& n : list.names) w.value(n);
  w.end_array();
}

}  // namespace kalvex::device
