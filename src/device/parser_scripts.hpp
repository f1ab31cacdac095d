#pragma once
// Parser scripts: instrument bytes turned into frames by a user's script. The scripts sit in a
// "python-sidecar/parsers" folder near the program, next to the analysis sidecar's own parsers.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "records/json_writer.hpp"
#include "script/interp.hpp"
#include "script/value.hpp"

namespace kalvex::device {

// A field of a frame: an integer, a float, or null for anything else (and non-finite floats).
using FieldValue = std::variant<std::monostate, std::int64_t, double>;

struct ParsedFrame {
  std::int64_t timestamp_ms = 0;
  std::vector<std::pair<std::string, FieldValue>> fields;  // sorted by name (byte order)
};

struct RhaiParseResult {
  bool ok = false;
  std::vector<ParsedFrame> frames;
  std::int64_t consumed = 0;
  std::optional<std::string> error;
};

struct ParserNames {
  std::vector<std::string> names;
};

void write_json(records::JsonWriter& w, const ParsedFrame& frame);
void write_json(records::JsonWriter& w, const RhaiParseResult& result);
void write_json(records::JsonWriter& w, const ParserNames& list);

// Where parser files are looked for: the working directory's neighbourhood, then the folder of
// the running executable and its ancestors.
struct ParserSearch {
  std::filesystem::path working_dir;
  std::optional<std::filesystem::path> executable;

  // The process's own working directory and executable.
  static ParserSearch current();
};

// How much of a script's result is converted into a reply: beyond either bound the run fails
// with an error naming it, rather than building a reply nobody can take.
struct ResultBounds {
  std::size_t max_frames = 100'000;
  std::size_t max_reply_bytes = std::size_t{16} << 20;
};

std::vector<std::uint8_t> decode_hex_payload(std::string_view text);
std::optional<std::filesystem::path> find_parser_file(std::string_view parser_name,
                                                      const ParserSearch& where);
// `limits` bound the script's run itself (the engine's: time, memory, operations, ...).
RhaiParseResult run_rhai_parser_script(const std::filesystem::path& path,
                                       const std::vector<std::uint8_t>& bytes,
                                       const ResultBounds& bounds = {},
                                       const script::Limits& limits = {});
std::optional<ParsedFrame> frame_to_json(const script::Value& element);
std::set<std::string> list_parser_names(const std::filesystem::path& folder);

// The two commands.
ParserNames list_parsers(const ParserSearch& where = ParserSearch::current());
std::expected<RhaiParseResult, std::string> run_rhai_parser(
    std::string_view parser_name, std::string_view data_hex,
    const ParserSearch& where = ParserSearch::current(), const script::Limits& limits = {});

}  // namespace kalvex::device
