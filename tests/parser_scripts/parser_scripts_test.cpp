// The parser-script commands: hex decoding, finding and listing parser files, running a script
// and reading its value into frames; through the functions and through the real command layer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "device/parser_scripts.hpp"
#include "invoke_process.hpp"
#include "files.hpp"
#include "script/names.hpp"
#include "special_files.hpp"

using kalvex::testing::read_file;
using kalvex::testing::write_file;

namespace {

namespace fs = std::filesystem;
using kalvex::device::ParserSearch;
using kalvex::testing::InvokeProcess;
using kalvex::testing::Json;
using kalvex::testing::Special;
using kalvex::testing::SpecialFile;
using kalvex::testing::TempDir;
namespace dev = kalvex::device;

const fs::path kFixtures = KALVEX_FIXTURES;

std::string result_json(const dev::RhaiParseResult& r) {
  kalvex::records::JsonWriter w;
  dev::write_json(w, r);
  return std::move(w).str();
}

// A parsers folder in a fresh working directory.
struct Workspace {
  TempDir dir;
  fs::path parsers() const { return fs::path(dir.path()) / "python-sidecar" / "parsers"; }
  ParserSearch search() const { return ParserSearch{dir.path(), std::nullopt}; }
  void script(const std::string& name, const std::string& text) const {
    write_file(parsers() / (name + ".rhai"), text);
  }
};

TEST(DecodeHexPayload, PairRulesAndTextFallback) {
  struct Case {
    std::string text;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"0102ff", {1, 2, 255}},
      {"0A0b", {10, 11}},
      {"01 02", {1}},          // " 0" and the lone "2" are skipped
      {"+F", {15}},
      {"-1", {'-', '1'}},      // nothing decodes: the text's own bytes
      {"hello", {104, 101, 108, 108, 111}},
      {"", {}},
      {"0g1", {'0', 'g', '1'}},
      {"ff\xc3\xa9" "10", {255, 16}},  // the pair holding the non-ASCII bytes is skipped
      {"\xc3\xa9", {0xc3, 0xa9}},       // no pair decodes: UTF-8 bytes
      {"+f+g", {15}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dev::decode_hex_payload(c.text), c.bytes) << "text: " << c.text;
  }
}

TEST(RunParserScript, ReadsTheScriptValueIntoFrames) {
  Workspace ws;
  struct Case {
    const char* script;
    const char* json;
  };
  const std::vector<Case> cases = {
      {"#{ consumed: 4, frames: [#{ timestamp_ms: 1, fields: #{ t: 1.5 } }, "
       "#{ timestamp_ms: 2, fields: #{} }] }",
       R"j({"consumed":4,"error":null,"frames":[{"checksum_ok":true,"fields":{"t":1.5},"timestamp_ms":1},)j"
       R"j({"checksum_ok":true,"fields":{},"timestamp_ms":2}],"ok":true})j"},
      {"#{ consumed: 4.0, frames: [] }", R"j({"consumed":0,"error":null,"frames":[],"ok":true})j"},
      {"#{ frames: [5, #{ fields: #{ b: \"text\", a: 3, c: true, d: [1], e: 0.0 / 0.0 } }] }",
       R"j({"consumed":0,"error":null,"frames":[{"checksum_ok":true,"fields":{"a":3,"b":null,"c":null,"d":null,"e":null},"timestamp_ms":0}],"ok":true})j"},
      {"#{ consumed: 2, frames: #{ } }", R"j({"consumed":2,"error":null,"frames":[],"ok":true})j"},
      {"#{ frames: [#{ timestamp_ms: 1.0, fields: 3 }] }",
       R"j({"consumed":0,"error":null,"frames":[{"checksum_ok":true,"fields":{},"timestamp_ms":0}],"ok":true})j"},
      {"42", R"j({"consumed":0,"error":"스크립트가 Map을 반환하지 않음","frames":[],"ok":false})j"},
      {"let m = #{ consumed: 1 };\nlet f = || m.consumed += 1;\nf.call();\nm",
       R"j({"consumed":2,"error":null,"frames":[],"ok":true})j"},
      {"#{ consumed: buffer.len(), frames: [#{ timestamp_ms: buffer[0], fields: #{ x: buffer[1] } }] }",
       R"j({"consumed":3,"error":null,"frames":[{"checksum_ok":true,"fields":{"x":2},"timestamp_ms":1}],"ok":true})j"},
      {"let x = ;", R"j({"consumed":0,"error":"Syntax error: Unexpected ';' (line 1, position 9)","frames":[],"ok":false})j"},
      // frames gathered with the call form of push
      {"let frames = [];\nfor b in buffer { push(frames, #{ timestamp_ms: b, fields: #{} }); }\n"
       "#{ consumed: buffer.len(), frames: frames }",
       R"j({"consumed":3,"error":null,"frames":[{"checksum_ok":true,"fields":{},"timestamp_ms":1},)j"
       R"j({"checksum_ok":true,"fields":{},"timestamp_ms":2},{"checksum_ok":true,"fields":{},"timestamp_ms":255}],"ok":true})j"},
      // characters of a text compared with a one-character string
      {"let s = \"\";\nfor b in buffer { s += `${b},`; }\nlet n = 0;\nfor c in s { if c == \",\" { n += 1; } }\n"
       "#{ consumed: n }",
       R"j({"consumed":3,"error":null,"frames":[],"ok":true})j"},
      // closures made in a loop share its variable
      {"let makers = [];\nfor b in buffer { makers.push(|| b); }\n"
       "#{ frames: makers.map(|m| #{ timestamp_ms: m.call(), fields: #{} }) }",
       R"j({"consumed":0,"error":null,"frames":[{"checksum_ok":true,"fields":{},"timestamp_ms":255},)j"
       R"j({"checksum_ok":true,"fields":{},"timestamp_ms":255},{"checksum_ok":true,"fields":{},"timestamp_ms":255}],"ok":true})j"},
  };
  for (const auto& c : cases) {
    ws.script("case", c.script);
    auto r = dev::run_rhai_parser("case", "0102ff", ws.search());
    ASSERT_TRUE(r.has_value()) << c.script;
    EXPECT_EQ(result_json(*r), c.json) << c.script;
  }
}

TEST(RunParserScript, ReadingFailuresAreOrdinaryReplies) {
  Workspace ws;
  fs::create_directories(ws.parsers() / "folder.rhai");
  write_file(ws.parsers() / "latin1.rhai", "#{ consumed: 1 } // caf\xe9");
  auto dir = dev::run_rhai_parser("folder", "", ws.search());
  ASSERT_TRUE(dir.has_value());
  EXPECT_FALSE(dir->ok);
  EXPECT_EQ(dir->error, "Is a directory (os error 21)");
  auto latin = dev::run_rhai_parser("latin1", "", ws.search());
  ASSERT_TRUE(latin.has_value());
  EXPECT_FALSE(latin->ok);
  EXPECT_EQ(latin->error, "stream did not contain valid UTF-8");
  EXPECT_EQ(latin->consumed, 0);
}

TEST(RunParserScript, ReadsTheFileAfreshEachCall) {
  Workspace ws;
  ws.script("p", "#{ consumed: 1 }");
  EXPECT_EQ(dev::run_rhai_parser("p", "", ws.search())->consumed, 1);
  ws.script("p", "#{ consumed: 2 }");
  EXPECT_EQ(dev::run_rhai_parser("p", "", ws.search())->consumed, 2);
}

TEST(RunParserScript, AResultPastItsBoundsIsAnErrorNotAReply) {
  Workspace ws;
  // one frame map, shared by every element: cheap for the script, costly to convert
  const std::string frames = "let f = #{ timestamp_ms: 1, fields: #{ value: 1.5 } };\nlet a = [];\n";
  ws.script("most", frames + "a.pad(100_000, f);\n#{ consumed: 1, frames: a }");
  ws.script("more", frames + "a.pad(100_001, f);\n#{ consumed: 1, frames: a }");
  ws.script("skipped", frames + "a.pad(100_000, f);\na.push(1);\n#{ consumed: 1, frames: a }");
  ws.script("wide", "let fields = #{};\nfor i in 0..1000 { fields[`field number ${i}`] = i; }\n"
                    "let a = [];\na.pad(10, #{ fields: fields });\n#{ consumed: 1, frames: a }");
  const auto path = [&](const char* name) { return ws.parsers() / (std::string(name) + ".rhai"); };

  auto most = dev::run_rhai_parser_script(path("most"), {});
  EXPECT_TRUE(most.ok) << most.error.value_or("");
  EXPECT_EQ(most.frames.size(), 100'000u);
  auto skipped = dev::run_rhai_parser_script(path("skipped"), {});
  EXPECT_TRUE(skipped.ok);  // elements that are not frames do not count
  EXPECT_EQ(result_json(dev::run_rhai_parser_script(path("more"), {})),
            R"j({"consumed":0,"error":"Too many frames: a result may hold at most 100000 frames","frames":[],"ok":false})j");

  // the reply's size: ten frames of a thousand fields each take some 400 kB
  EXPECT_TRUE(dev::run_rhai_parser_script(path("wide"), {}).ok);
  EXPECT_EQ(result_json(dev::run_rhai_parser_script(path("wide"), {}, dev::ResultBounds{100'000, 200'000})),
            R"j({"consumed":0,"error":"Result too large: a reply may hold at most 200000 bytes","frames":[],"ok":false})j");
}

TEST(FindParserFile, WorkingDirectoryFoldersThenBesideTheExecutable) {
  TempDir root;
  const fs::path base = root.path();
  const fs::path cwd = base / "w1" / "w2" / "w3";
  fs::create_directories(cwd);
  // the executable sits seven folders below the one holding the script
  const fs::path exe_dir = base / "e" / "a1" / "a2" / "a3" / "a4" / "a5" / "a6" / "a7";
  fs::create_directories(exe_dir);
  write_file(base / "e" / "python-sidecar" / "parsers" / "far.rhai", "1");
  write_file(base / "e" / "a1" / "python-sidecar" / "parsers" / "near.rhai", "1");
  write_file(base / "python-sidecar" / "parsers" / "too_far.rhai", "1");
  write_file(base / "w1" / "python-sidecar" / "parsers" / "up2.rhai", "1");
  write_file(cwd / "python-sidecar" / "parsers" / "here.rhai", "1");
  ParserSearch where{cwd, exe_dir / "kalvex"};

  EXPECT_EQ(dev::find_parser_file("here", where), cwd / "python-sidecar/parsers/here.rhai");
  EXPECT_EQ(dev::find_parser_file("up2", where), cwd / "../../python-sidecar/parsers/up2.rhai");
  EXPECT_EQ(dev::find_parser_file("near", where), base / "e/a1/python-sidecar/parsers/near.rhai");
  EXPECT_EQ(dev::find_parser_file("far", where), base / "e/python-sidecar/parsers/far.rhai");
  // eight folders up from the executable's own: past the last one searched
  EXPECT_FALSE(dev::find_parser_file("too_far", where).has_value());
  EXPECT_FALSE(dev::find_parser_file("here", ParserSearch{base, std::nullopt}).has_value());
}

// Each refused name but the empty one and the one holding NUL has a file that it would reach.
TEST(FindParserFile, NamesThatAreNotPlainFileNamesAreNotFound) {
  TempDir root;
  const fs::path cwd = fs::path(root.path()) / "work";
  const fs::path parsers = cwd / "python-sidecar" / "parsers";
  write_file(parsers / "ok.rhai", "1");
  write_file(cwd / "python-sidecar" / "secret.rhai", "#{ consumed: 99 }");
  for (const char* file : {"..rhai", "...rhai", "sub/ok.rhai", "..\\secret.rhai", "ok\n.rhai", "o\x7fk.rhai"}) {
    write_file(parsers / file, "1");
  }
  ParserSearch where{cwd, std::nullopt};
  ASSERT_TRUE(dev::find_parser_file("ok", where).has_value());
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "../secret", "sub/ok", "..\\secret",
                                                          std::string("ok\0x", 4), "ok\n", "o\x7fk"}) {
    EXPECT_FALSE(dev::find_parser_file(name, where).has_value()) << "name: " << name;
    auto r = dev::run_rhai_parser(name, "", where);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), name + ".rhai 파서 파일을 찾을 수 없습니다");
  }
}

TEST(ListParsers, NamesScriptsAndSidecarParsersOfTheFirstListableFolder) {
  TempDir root;
  const fs::path cwd = fs::path(root.path()) / "a" / "b";
  fs::create_directories(cwd);
  EXPECT_TRUE(dev::list_parsers(ParserSearch{cwd, std::nullopt}).names.empty());

  const fs::path up = fs::path(root.path()) / "a" / "python-sidecar" / "parsers";
  for (const char* n : {"a.rhai", "a_parser.py", "b_parser.py", "notes.txt"}) write_file(up / n, "");
  fs::create_directories(up / "dir.rhai");
  write_file(up / "x.rhai.rhai", "");
  write_file(up / "caf\xe9.rhai", "");  // not UTF-8: read with a replacement character
  EXPECT_EQ(dev::list_parsers(ParserSearch{cwd, std::nullopt}).names,
            (std::vector<std::string>{"a", "b", "caf\xef\xbf\xbd", "dir", "x"}));

  // a nearer folder that is a file cannot be listed and is passed over
  write_file(cwd / "python-sidecar" / "parsers", "not a folder");
  EXPECT_EQ(dev::list_parsers(ParserSearch{cwd, std::nullopt}).names.size(), 5u);
  // a nearer real folder wins
  fs::remove(cwd / "python-sidecar" / "parsers");
  write_file(cwd / "python-sidecar" / "parsers" / "near.rhai", "");
  EXPECT_EQ(dev::list_parsers(ParserSearch{cwd, std::nullopt}).names, std::vector<std::string>{"near"});
}

// Names that are not UTF-8 are read as the language reads bytes: one replacement character for
// each maximal ill-formed sequence, so an overlong "/" is no slash and a surrogate is not kept.
TEST(ListParsers, NamesThatAreNotUtf8GetOneReplacementPerIllFormedSequence) {
  TempDir root;
  const fs::path parsers = fs::path(root.path()) / "python-sidecar" / "parsers";
  for (const char* n :
       {"t\xC0\xAF.rhai", "s\xED\xA0\x80_parser.py", "u\xE2\x82.rhai", "w\xF4\x90\x80\x80.rhai"}) {
    write_file(parsers / n, "");
  }
  EXPECT_EQ(dev::list_parsers(ParserSearch{root.path(), std::nullopt}).names,
            (std::vector<std::string>{"s\uFFFD\uFFFD\uFFFD", "t\uFFFD\uFFFD", "u\uFFFD",
                                      "w\uFFFD\uFFFD\uFFFD\uFFFD"}));
}

TEST(ListParsers, ListsExactlyTheNamesThatCanBeRun) {
  TempDir root;
  const fs::path parsers = fs::path(root.path()) / "python-sidecar" / "parsers";
  for (const char* n : {"aux.rhai", "con.rhai", "com1.rhai", "Lpt3_parser.py", "a:b.rhai", "back\\slash.rhai",
                        "tab\there.rhai", "nul.x.rhai", "ok.rhai", "side_parser.py", "con.txt"}) {
    write_file(parsers / n, "#{ consumed: 1 }");
  }
  ParserSearch where{root.path(), std::nullopt};
#ifdef _WIN32
  const std::vector<std::string> scripts = {"ok"};
  const std::vector<std::string> listed = {"ok", "side"};
#else
  // device names of Windows and colons are ordinary file names here
  const std::vector<std::string> scripts = {"a:b", "aux", "com1", "con", "nul.x", "ok"};
  const std::vector<std::string> listed = {"Lpt3", "a:b", "aux", "com1", "con", "nul.x", "ok", "side"};
#endif
  EXPECT_EQ(dev::list_parsers(where).names, listed);
  for (const auto& name : scripts) {
    auto r = dev::run_rhai_parser(name, "", where);
    ASSERT_TRUE(r.has_value()) << name << ": " << r.error();
    EXPECT_TRUE(r->ok) << name;
  }
  for (const std::string name : {"back\\slash", "tab\there"}) {
    auto r = dev::run_rhai_parser(name, "", where);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error(), name + ".rhai 파서 파일을 찾을 수 없습니다");
  }
}

TEST(ScriptNames, DeviceNamesAndColonsAreRefusedOnWindowsOnly) {
  struct Case {
    const char* name;
    bool windows_reserved;
  };
  for (const Case& c : std::vector<Case>{
           {"CON", true}, {"con", true}, {"Prn", true}, {"aux", true}, {"nul", true}, {"Com1", true},
           {"LPT9", true}, {"com0", true}, {"conin$", true}, {"CONOUT$", true},
           {"aux.x", true}, {"prn.v2", true}, {"nul .x", true},  // whatever follows the stem
           {"a:b", true}, {"c:ok", true}, {":", true},
           {"console", false}, {"com10", false}, {"com", false}, {"lpt", false}, {"auxiliary", false},
           {"a.con", false}, {"x.nul", false}, {"ok", false}, {"_aux", false},
       }) {
    EXPECT_EQ(kalvex::script::is_windows_reserved_name(c.name), c.windows_reserved) << c.name;
#ifdef _WIN32
    EXPECT_EQ(kalvex::script::is_safe_script_name(c.name), !c.windows_reserved) << c.name;
#else
    EXPECT_TRUE(kalvex::script::is_safe_script_name(c.name)) << c.name;
#endif
  }
}

TEST(ListParsers, AScriptBesideTheExecutableRunsButIsNotListed) {
  TempDir cwd;
  TempDir install;
  write_file(fs::path(install.path()) / "bin" / "python-sidecar" / "parsers" / "beside.rhai",
             "#{ consumed: buffer.len() }");
  ParserSearch where{cwd.path(), fs::path(install.path()) / "bin" / "kalvex"};
  EXPECT_TRUE(dev::list_parsers(where).names.empty());
  auto r = dev::run_rhai_parser("beside", "0102", where);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->consumed, 2);
}

TEST(SampleParser, DecodesTheFramedProtocol) {
  const std::string hex = read_file(kFixtures / "thw_link.input.hex");
  auto r = dev::run_rhai_parser("thw_link", hex.substr(0, hex.find_last_not_of("\n") + 1),
                                ParserSearch{kFixtures, std::nullopt});
  ASSERT_TRUE(r.has_value());
  std::string expected = read_file(kFixtures / "thw_link.expected.json");
  expected.erase(expected.find_last_not_of("\n") + 1);
  EXPECT_EQ(result_json(*r), expected);
}

// ---- through the command layer ----------------------------------------------------------------

struct CommandWorkspace : Workspace {
  TempDir data;
  InvokeProcess start(std::map<std::string, std::string> env = {}) const {
    env["XDG_DATA_HOME"] = data.path();
    return InvokeProcess(std::move(env), dir.path());
  }
};

TEST(ParserCommands, ReplyShapesAndRefusals) {
  CommandWorkspace ws;
  ws.script("two", "#{ consumed: 4, frames: [#{ timestamp_ms: 5, fields: #{ v: 2, t: 1.5 } }, 7] }");
  ws.script("broken", "let = 1;");
  write_file(ws.parsers() / "side_parser.py", "");
  InvokeProcess p = ws.start();

  auto listed = p.call("list_parsers");
  ASSERT_TRUE(listed.ok) << listed.error;
  auto names = listed.value.get<std::vector<std::string>>();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"broken", "side", "two"}));

  auto two = p.call("run_rhai_parser", {{"parserName", "two"}, {"dataHex", "0102"}});
  ASSERT_TRUE(two.ok) << two.error;
  EXPECT_EQ(two.value.dump(),
            R"j({"consumed":4,"error":null,"frames":[{"checksum_ok":true,"fields":{"t":1.5,"v":2},"timestamp_ms":5}],"ok":true})j");

  auto broken = p.call("run_rhai_parser", {{"parserName", "broken"}, {"dataHex", ""}});
  ASSERT_TRUE(broken.ok) << broken.error;
  EXPECT_FALSE(broken.value["ok"].get<bool>());
  EXPECT_EQ(broken.value["error"], "Syntax error: Expecting a variable name (line 1, position 5)");

  auto missing = p.call("run_rhai_parser", {{"parserName", "../two"}, {"dataHex", ""}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "../two.rhai 파서 파일을 찾을 수 없습니다");

  auto no_hex = p.call("run_rhai_parser", {{"parserName", "two"}});
  EXPECT_FALSE(no_hex.ok);
  EXPECT_NE(no_hex.error.find("dataHex"), std::string::npos) << no_hex.error;
  EXPECT_EQ(p.finish(), 0);
}

TEST(ParserCommands, FieldNamesBuiltFromFloatsAndLabelsAreTheLanguagesText) {
  CommandWorkspace ws;
  // channel names from a sampling rate, labels normalised with Unicode case mapping and trimming
  ws.script("named",
            "let rate = 100000.0;\n"
            "let fields = #{};\n"
            "fields[`ch_${rate}`] = 1.5;\n"
            "fields[\"gain_\" + 3000000.0] = 2;\n"
            "fields[`t_${1e14}`] = 0.5;\n"
            "let label = \"\\u3000Straße\\u00A0\";\n"
            "label.trim();\n"
            "fields[label.to_upper()] = 3;\n"
            "fields[\"ΣΑΣ\".to_lower()] = 4;\n"
            "#{ consumed: buffer.len(), frames: [#{ timestamp_ms: 7, fields: fields }] }");
  InvokeProcess p = ws.start();
  auto r = p.call("run_rhai_parser", {{"parserName", "named"}, {"dataHex", "0102"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.dump(),
            R"j({"consumed":2,"error":null,"frames":[{"checksum_ok":true,"fields":{"STRASSE":3,"ch_100000.0":1.5,"gain_3000000.0":2,"t_1e14":0.5,"σας":4},"timestamp_ms":7}],"ok":true})j");
  EXPECT_EQ(p.finish(), 0);
}

TEST(ParserCommands, WindowsDeviceNamesAndColonsAreOrdinaryParsersHere) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps these names for devices and drives";
#endif
  CommandWorkspace ws;
  const std::vector<std::string> names = {"a:b", "aux", "com1", "nul", "prn.v2"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    ws.script(names[i], "#{ consumed: " + std::to_string(i + 1) + " }");
  }
  // what the refused names would reach if they were joined to the folder
  for (const char* file : {"..rhai", "...rhai", "\\.rhai", "a\\b.rhai"}) write_file(ws.parsers() / file, "#{}");
  InvokeProcess p = ws.start();

  auto listed = p.call("list_parsers");
  ASSERT_TRUE(listed.ok) << listed.error;
  auto got = listed.value.get<std::vector<std::string>>();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto r = p.call("run_rhai_parser", {{"parserName", names[i]}, {"dataHex", ""}});
    ASSERT_TRUE(r.ok) << names[i] << ": " << r.error;
    EXPECT_TRUE(r.value["ok"].get<bool>()) << names[i];
    EXPECT_EQ(r.value["consumed"], i + 1) << names[i];
  }
  for (const std::string name : {".", "..", "/", "\\", "a\\b", "x/../aux"}) {
    auto r = p.call("run_rhai_parser", {{"parserName", name}, {"dataHex", ""}});
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.error, name + ".rhai 파서 파일을 찾을 수 없습니다");
  }
  EXPECT_EQ(p.finish(), 0);
}

TEST(ParserCommands, ATextParserCutsItsLinesWithStringRanges) {
  TempDir data;
  InvokeProcess p({{"XDG_DATA_HOME", data.path()}}, kFixtures.string());
  const std::string hex = read_file(kFixtures / "text_lines.input.hex");
  auto r = p.call("run_rhai_parser",
                  {{"parserName", "text_lines"}, {"dataHex", hex.substr(0, hex.find_last_not_of("\n") + 1)}});
  ASSERT_TRUE(r.ok) << r.error;
  std::string expected = read_file(kFixtures / "text_lines.expected.json");
  expected.erase(expected.find_last_not_of("\n") + 1);
  EXPECT_EQ(r.value.dump(), expected);
  EXPECT_EQ(p.finish(), 0);
}

// Text lines whose labels hold bytes that are not UTF-8, decoded with `as_string`: each ill-formed
// sequence is one U+FFFD, so a label with an overlong "/" stays apart from the label "t/", and a
// label with an encoded surrogate is the same as one written with three U+FFFD.
TEST(ParserCommands, ATextParserDecodesBrokenBytesAsTheLanguageDoes) {
  CommandWorkspace ws;
  ws.script("labels", R"(// "<milliseconds> <label>=<value> ...", each line ended by a line feed
let bytes = blob();
for b in buffer { bytes.push(b); }
// a last line still waiting for its line feed is left for the next call
let used = bytes.len();
while used > 0 && bytes[used - 1] != 10 { used -= 1; }
let frames = [];
for line in bytes.extract(0, used).as_string().split('\n') {
  if line.is_empty() { continue; }
  let gap = line.index_of(' ');
  let fields = #{};
  for pair in line[gap + 1..].split(' ') {
    let eq = pair.index_of('=');
    fields[pair[..eq]] = parse_float(pair[eq + 1..]);
  }
  frames.push(#{ timestamp_ms: parse_int(line[..gap]), fields: fields });
}
#{ consumed: used, frames: frames }
)");
  // "1000 t<C0 AF>=1.5 t/=2", "2000 <ED A0 80>=40 <U+FFFD x3>=41 v<F4 90 80 80>=3.25",
  // "3000 p<E2 82>=7", then "4000 x=1<E2 82>" without its line feed
  const std::string hex =
      "313030302074c0af3d312e3520742f3d320a"
      "3230303020eda0803d343020efbfbdefbfbdefbfbd3d34312076f49080803d332e32350a"
      "333030302070e2823d370a"
      "3430303020783d31e282";
  const std::string expected =
      R"j({"consumed":65,"error":null,"frames":[)j"
      R"j({"checksum_ok":true,"fields":{"t/":2.0,"t��":1.5},"timestamp_ms":1000},)j"
      R"j({"checksum_ok":true,"fields":{"v����":3.25,"���":41.0},"timestamp_ms":2000},)j"
      R"j({"checksum_ok":true,"fields":{"p�":7.0},"timestamp_ms":3000}],"ok":true})j";
  // the reply as written, where a key given twice would show
  auto direct = dev::run_rhai_parser("labels", hex, ws.search());
  ASSERT_TRUE(direct.has_value()) << direct.error();
  EXPECT_EQ(result_json(*direct), expected);

  InvokeProcess p = ws.start();
  auto r = p.call("run_rhai_parser", {{"parserName", "labels"}, {"dataHex", hex}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.dump(), expected);
  EXPECT_EQ(p.finish(), 0);
}

// A thrown text holding a NUL reaches the reply whole, its position after it.
TEST(ParserCommands, AnErrorTextHoldingANulKeepsTheRest) {
  CommandWorkspace ws;
  ws.script("nul", "throw \"bad frame \\0 at 3\";");
  InvokeProcess p = ws.start();
  auto r = p.call("run_rhai_parser", {{"parserName", "nul"}, {"dataHex", ""}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.dump(),
            R"j({"consumed":0,"error":"Runtime error: bad frame \u0000 at 3 (line 1, position 1)","frames":[],"ok":false})j");
  EXPECT_EQ(p.finish(), 0);
}

// A CRC module shared by the parsers of a folder: CRC-16/MODBUS (reflected polynomial 0xA001,
// initial value 0xFFFF) by a table of 256 entries.
constexpr const char* kCrcModule = R"rhai(
fn make_table() {
  let table = [];
  for i in 0..256 {
    let c = i;
    for _ in 0..8 { c = if (c & 1) != 0 { (c >> 1) ^ 0xA001 } else { c >> 1 }; }
    table.push(c);
  }
  table
}
fn crc16(bytes) {
  let table = make_table();
  let c = 0xFFFF;
  for b in bytes { c = (c >> 8) ^ table[(c ^ b) & 0xFF]; }
  c
}
)rhai";

// Frames AA 55, type, payload length, payload, then the CRC of type, length and payload (low
// byte first). Type 1 is a measurement (sequence number, temperature in 0.01 °C as a signed
// number, current in 0.1 mA, each two bytes low first); type 2 a setting, "name=value;" in UTF-8.
// The helpers are functions that use the CRC module imported at the top level; a frame with a
// bad CRC is skipped, and a partial frame at the end waits for more bytes.
constexpr const char* kFramedParser = R"rhai(
import "kx_crc" as crc;

fn u16le(buf, at) { buf[at] | (buf[at + 1] << 8) }
fn i16le(buf, at) { let v = u16le(buf, at); if v >= 0x8000 { v - 0x10000 } else { v } }
fn frame_ok(buf, at, n) { crc::crc16(buf.extract(at + 2, n + 2)) == u16le(buf, at + 4 + n) }

fn measurement(buf, at) {
  let seq = u16le(buf, at + 4);
  #{ timestamp_ms: seq * 100,
     fields: #{ seq: seq, temp_c: i16le(buf, at + 6) / 100.0, current_ma: u16le(buf, at + 8) / 10.0 } }
}

fn setting(buf, at, n, ts) {
  let bytes = blob();
  for b in buf.extract(at + 4, n) { bytes += b; }
  let line = "" + bytes;
  let eq = line.index_of('=');
  let fields = #{};
  try {
    fields[line[..eq]] = parse_int(line[eq + 1..-1]);
  } catch (e) {
    if e.error != "ErrorArithmetic" { throw; }
    fields[line[..eq]] = ();
  }
  #{ timestamp_ms: ts, fields: fields }
}

let frames = [];
let i = 0;
let consumed = 0;
let ts = 0;
while i + 6 <= buffer.len() {
  if buffer[i] != 0xAA || buffer[i + 1] != 0x55 {
    i += 1;
    consumed = i;
    continue;
  }
  let n = buffer[i + 3];
  if i + 6 + n > buffer.len() { break; }
  if frame_ok(buffer, i, n) {
    switch buffer[i + 2] {
      1 => { let m = measurement(buffer, i); ts = m.timestamp_ms; frames.push(m); }
      2 => frames.push(setting(buffer, i, n, ts)),
      _ => {}
    }
  }
  i += 6 + n;
  consumed = i;
}
#{ consumed: consumed, frames: frames }
)rhai";

TEST(ParserCommands, HelperFunctionsUseTheCrcModuleImportedAtTheTopLevel) {
  CommandWorkspace ws;
  ws.script("kx_crc", kCrcModule);
  ws.script("framed", kFramedParser);
  // the module's own check value: CRC-16/MODBUS of "123456789" is 0x4B37
  ws.script("crc_check", "import \"kx_crc\" as crc;\nfn check(text) { crc::crc16(text.to_blob()) }\n"
                         "#{ consumed: check(\"123456789\"), frames: [] }");
  ws.script("early", "fn check() { crc::crc16([1]) }\nlet n = check();\nimport \"kx_crc\" as crc;\n#{ consumed: n }");
  InvokeProcess p = ws.start();

  auto check = p.call("run_rhai_parser", {{"parserName", "crc_check"}, {"dataHex", ""}});
  ASSERT_TRUE(check.ok) << check.error;
  EXPECT_EQ(check.value["consumed"], 0x4B37);

  // two bytes of noise; a measurement; the setting gain=3; a measurement with a corrupted CRC;
  // a measurement with a negative temperature; the settings zéro=-2 and rate=abc (no number);
  // the first seven bytes of a further measurement
  const std::string hex =
      "0013aa55010601002909d204632baa5502076761696e3d333bc8cfaa550106020060091405e725aa55010603006a"
      "ff0500c94caa5502097ac3a9726f3d2d323ba493aa550209726174653d6162633be103aa5501060400c4";
  auto r = p.call("run_rhai_parser", {{"parserName", "framed"}, {"dataHex", hex}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.dump(),
            R"j({"consumed":81,"error":null,"frames":[)j"
            R"j({"checksum_ok":true,"fields":{"current_ma":123.4,"seq":1,"temp_c":23.45},"timestamp_ms":100},)j"
            R"j({"checksum_ok":true,"fields":{"gain":3},"timestamp_ms":100},)j"
            R"j({"checksum_ok":true,"fields":{"current_ma":0.5,"seq":3,"temp_c":-1.5},"timestamp_ms":300},)j"
            R"j({"checksum_ok":true,"fields":{"zéro":-2},"timestamp_ms":300},)j"
            R"j({"checksum_ok":true,"fields":{"rate":null},"timestamp_ms":300}],"ok":true})j");

  // called before the import has run, the helper does not see the module yet
  auto early = p.call("run_rhai_parser", {{"parserName", "early"}, {"dataHex", ""}});
  ASSERT_TRUE(early.ok) << early.error;
  EXPECT_EQ(early.value["error"], "Module not found: crc (line 1, position 14)");
  EXPECT_EQ(p.finish(), 0);
}

TEST(ParserCommands, RunawayScriptsEndInAnErrorReplyAndTheProgramGoesOn) {
  CommandWorkspace ws;
  ws.script("recurse", "fn down(n) { 1 + down(n + 1) }\ndown(0)");
  ws.script("closure_recurse", "let f = 0;\nf = |n| f.call(n + 1);\nf.call(0)");
  ws.script("cycle", "import \"cycle_peer\" as p;\n#{}");
  ws.script("cycle_peer", "import \"cycle\" as c;");
  ws.script("escape", "import \"../escape\" as e;\n#{}");
  // 100,001 frames are one past the frame bound, and the script that makes them takes a few
  // milliseconds; the frames are counted after the run, outside its time bound.
  ws.script("flood", "let a = [];\na.pad(100_001, #{ timestamp_ms: 1, fields: #{ v: 1 } });\n#{ consumed: 1, frames: a }");
  // "spin" is the cheapest way to the operation bound: each search through 16 MB of text is
  // charged 2 million operations and takes about a millisecond. Building the text first still
  // takes a tenth of a second, a share of the 3 s time bound that a machine a few times slower
  // would make too large, so it runs without the time bound.
  ws.script("spin", "let s = \"x\";\nwhile s.len() < 16_000_000 { s += s; }\nloop { s.contains(\"y\"); }");
  // "hoard" takes memory the cheapest way there is, filling arrays of the largest size. Even so,
  // some 768 MB of fresh pages must be written before the bound refuses the next array: about a
  // second of processor time on one machine, all of the 3 s time bound on one where first
  // touches of memory are dear. It runs with the program's memory bound, without the time bound.
  ws.script("hoard", "let arrays = [];\nloop { let a = []; a.pad(16_000_000, 0); arrays.push(a); }");
  ws.script("busy", "loop { }");
  ws.script("ok", "#{ consumed: 1 }");
  struct Case {
    const char* parser;
    const char* error;
  };
  // Each case fails alone, and the process still runs a script afterwards.
  auto expect_failures = [&ws](std::map<std::string, std::string> env, std::vector<Case> cases) {
    InvokeProcess p = ws.start(std::move(env));
    for (const Case& c : cases) {
      auto r = p.call("run_rhai_parser", {{"parserName", c.parser}, {"dataHex", ""}},
                      std::chrono::seconds(300));
      ASSERT_TRUE(r.ok) << c.parser << ": " << r.error;
      EXPECT_FALSE(r.value["ok"].get<bool>()) << c.parser;
      EXPECT_EQ(r.value["error"], c.error) << c.parser;
      EXPECT_EQ(r.value["frames"], Json::array());
      EXPECT_EQ(r.value["consumed"], 0);
    }
    auto after = p.call("run_rhai_parser", {{"parserName", "ok"}, {"dataHex", ""}});
    ASSERT_TRUE(after.ok);
    EXPECT_TRUE(after.value["ok"].get<bool>());
    EXPECT_EQ(p.finish(), 0);
  };
  // The program's own bounds.
  expect_failures({}, {{"recurse", "Stack overflow (line 1, position 18)"},
                       {"closure_recurse", "Stack overflow (line 2, position 10)"},
                       {"cycle", "Error in module 'cycle_peer': Cyclic module import: cycle "
                                 "(line 1, position 1) (line 1, position 1)"},
                       {"escape", "Module not found: ../escape (line 1, position 1)"},
                       {"flood", "Too many frames: a result may hold at most 100000 frames"}});
  // Only the operation and memory bounds can end these.
  expect_failures({{"KALVEX_INVOKE_PARSER_MAX_TIME_MS", "none"}},
                  {{"spin", "Too many operations (line 3, position 1)"},
                   {"hoard", "Out of memory: a run may use at most 1 GiB (line 2, position 21)"}});
  // The time bound the driver sets is the one the command's runs get: an empty loop ends at
  // 1 ms, long before the operation bound (50 million of its turns take half a second or more).
  // Its one place is where every check of the clock finds it.
  expect_failures({{"KALVEX_INVOKE_PARSER_MAX_TIME_MS", "1"}},
                  {{"busy", "Time limit exceeded: a run may take at most 1 ms (line 1, position 1)"}});
}

TEST(ParserCommands, AScriptTooLargeToCompileInTimeEndsAsARunThatTakesTooLong) {
  CommandWorkspace ws;
  // A map of 100,000 entries takes tens of milliseconds of processor time to compile on a fast
  // machine, and some tens of megabytes, a few hundredths of the memory bound. It sits in a
  // function that is never called, so running the script takes a few operations.
  std::string map = "#{\n";
  for (int i = 0; i < 100'000; ++i) map += "  k" + std::to_string(i) + ": " + std::to_string(i) + ",\n";
  ws.script("huge", "fn never() { " + map + "} }\n#{ consumed: 1 }");
  ws.script("ok", "#{ consumed: 1 }");
  InvokeProcess p = ws.start({{"KALVEX_INVOKE_PARSER_MAX_TIME_MS", "1"}});
  auto r = p.call("run_rhai_parser", {{"parserName", "huge"}, {"dataHex", ""}}, std::chrono::seconds(300));
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(r.value["error"].is_string()) << r.value.dump();
  EXPECT_FALSE(r.value["ok"].get<bool>());
  // where compiling had got to when the clock was read depends on the machine's speed
  const std::string error = r.value["error"].get<std::string>();
  EXPECT_TRUE(error.starts_with("Time limit exceeded: a run may take at most 1 ms (line ")) << error;
  auto after = p.call("run_rhai_parser", {{"parserName", "ok"}, {"dataHex", ""}});
  ASSERT_TRUE(after.ok);
  EXPECT_TRUE(after.value["ok"].get<bool>());
  EXPECT_EQ(p.finish(), 0);
}

// A script or a module it imports that is no regular file is an error reply at once, and the
// next run is answered right after it. Each entry here would hold a plain open or read for
// ever. A link to a regular file is that file; a folder keeps its error.
TEST(ParserCommands, AScriptOrModuleThatIsNoRegularFileIsAnsweredAtOnce) {
  CommandWorkspace ws;
  ws.script("ok", "#{ consumed: 1 }");
  ws.script("uses", "import \"shared\" as s;\n#{ consumed: s::N }");
  InvokeProcess p = ws.start();
  auto run = [&p](const char* parser) {
    auto r = p.call("run_rhai_parser", {{"parserName", parser}, {"dataHex", ""}});
    EXPECT_TRUE(r.ok) << parser << ": " << r.error;
    return r.value;
  };
  const fs::path script = ws.parsers() / "odd.rhai";
  const fs::path module = ws.parsers() / "shared.rhai";
  for (const Special kind : {Special::Pipe, Special::HeldPipe, Special::Socket}) {
    SCOPED_TRACE(kalvex::testing::special_name(kind));
    {
      const SpecialFile as_script(script, kind);
      const SpecialFile as_module(module, kind);
      const std::string error = kalvex::testing::special_error(kind);
      const Json odd = run("odd");
      EXPECT_EQ(odd["error"], error);
      EXPECT_EQ(odd["ok"], false);
      const Json uses = run("uses");
      EXPECT_EQ(uses["error"], "Error in module 'shared': " + error + " (line 1, position 1)");
      EXPECT_EQ(uses["ok"], false);
      EXPECT_EQ(run("ok")["ok"], true);
    }
    fs::remove(script);
    fs::remove(module);
  }

  fs::create_directory(module);
  EXPECT_EQ(run("uses")["error"], "Module not found: shared (line 1, position 1)");
  fs::remove(module);

  write_file(fs::path(ws.dir.path()) / "kept" / "odd.rhai", "#{ consumed: 7 }");
  write_file(fs::path(ws.dir.path()) / "kept" / "shared.rhai", "export const N = 3;");
  fs::create_symlink(fs::path(ws.dir.path()) / "kept" / "odd.rhai", script);
  fs::create_symlink(fs::path(ws.dir.path()) / "kept" / "shared.rhai", module);
  EXPECT_EQ(run("odd")["consumed"], 7);
  EXPECT_EQ(run("uses")["consumed"], 3);
  EXPECT_EQ(p.finish(), 0);
}

}  // namespace
