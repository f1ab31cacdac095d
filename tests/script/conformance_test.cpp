// Runs every script in cases/ that has an expected outcome beside it (name.out holding
// "value: <debug form>" or "error: <message>"). Scripts without a .out file are modules that
// the cases import. Then tables of short scripts and the text each gives: floats and Unicode
// text as the language writes and maps them, bytes as text, and error texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "script/engine.hpp"
#include "files.hpp"
#include "invoke_process.hpp"

using kalvex::testing::read_file;
using kalvex::testing::write_file;
using namespace std::literals;

namespace {

namespace fs = std::filesystem;
using namespace kalvex::script;

const fs::path kCases = KALVEX_SCRIPT_CASES;

std::string outcome(const fs::path& script) {
  Array buffer;
  for (int b : {0xAA, 0x55, 0x01, 0xFF}) buffer.push_back(Value::integer(b));
  RunOptions options;
  options.module_folder = kCases.string();
  options.limits.max_time_ms = INT64_MAX;  // the outcome must not depend on the machine's speed
  auto r = eval_script(read_file(script), {{"buffer", Value::array(std::move(buffer))}}, options);
  return r ? "value: " + to_debug(*r) : "error: " + r.error();
}

std::vector<std::string> case_names() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(kCases)) {
    if (e.path().extension() == ".out") names.push_back(e.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class Conformance : public ::testing::TestWithParam<std::string> {};

TEST_P(Conformance, GivesExpectedOutcome) {
  const fs::path script = kCases / (GetParam() + ".rhai");
  ASSERT_TRUE(fs::exists(script)) << script;
  std::string expected = read_file(kCases / (GetParam() + ".out"));
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();
  EXPECT_EQ(outcome(script), expected);
}

INSTANTIATE_TEST_SUITE_P(Scripts, Conformance, ::testing::ValuesIn(case_names()),
                         [](const auto& info) { return info.param; });

// ---- tables: a script and the text of its value -----------------------------------------------

struct TextCase {
  std::string_view script;
  // The value in its display form (a string as it is, so `x.to_debug()` shows the debug form), or
  // "error: " and the failure.
  std::string_view text;
};

// `modules` is the folder that `import` reads (the cases' own by default).
std::string text_of(std::string_view script, const fs::path& modules = kCases) {
  RunOptions options;
  options.module_folder = modules.string();
  options.limits.max_time_ms = INT64_MAX;
  auto r = eval_script(script, {}, options);
  return r ? to_display(*r) : "error: " + r.error();
}

// `prelude` goes before each script (functions that the cases share).
void expect_texts(std::span<const TextCase> cases, std::string_view prelude = {}) {
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(std::string(prelude) + std::string(c.script)), c.text)
        << "script: " << c.script;
  }
}

// Display: zero is "0.0"; a magnitude above 1e13 or below 1e-13 (both taken as single-precision
// numbers, so 1e13 itself is above) takes the shortest exponent form; anything else the shortest
// plain decimal that reads back, with ".0" when it has no fraction.
const TextCase kFloatDisplay[] = {
    {"`${100000.0}`", "100000.0"},
    {"(100000.0).to_string()", "100000.0"},
    {"\"x\" + 3000000.0", "x3000000.0"},
    {"3000000.0 + \"x\"", "3000000.0x"},
    {"let s = \"x\"; s += 3000000.0; s", "x3000000.0"},
    {"let rate = 100000.0; `ch_${rate}`", "ch_100000.0"},
    {"`${1.0} ${-3.0} ${2.5}`", "1.0 -3.0 2.5"},
    {"0.0.to_string()", "0.0"},
    {"(-0.0).to_string()", "0.0"},
    {"1e14.to_string()", "1e14"},
    {"1.5e300.to_string()", "1.5e300"},
    {"(-2.5e-20).to_string()", "-2.5e-20"},
    {"0.0005.to_string()", "0.0005"},
    {"0.00001.to_string()", "0.00001"},
    {"123456789.125.to_string()", "123456789.125"},
    {"(0.1 + 0.2).to_string()", "0.30000000000000004"},
    {"9999999827968.0.to_string()", "9999999827968.0"},
    {"9999999827969.0.to_string()", "9.999999827969e12"},
    {"1e13.to_string()", "1e13"},
    {"(-1e13).to_string()", "-1e13"},
    {"1e-13.to_string()", "0.0000000000001"},
    {"9.9999998e-14.to_string()", "9.9999998e-14"},
    {"5e-324.to_string()", "5e-324"},
    {"1.7976931348623157e308.to_string()", "1.7976931348623157e308"},
    {"(1.0 / 0.0).to_string()", "inf"},
    {"(-1.0 / 0.0).to_string()", "-inf"},
    {"(0.0 / 0.0).to_string()", "NaN"},
    {"throw 100000.0;", "error: Runtime error: 100000.0 (line 1, position 1)"},
    {"throw 3e20;", "error: Runtime error: 3e20 (line 1, position 1)"},
    {"try { throw 1e5; } catch (e) { `${e}` }", "100000.0"},
    // to_int quotes the number in plain decimal, without an added fraction
    {"to_int(1e20)", "error: Integer overflow: to_int(100000000000000000000) (line 1, position 1)"},
    {"(-1.5e19).to_int()", "error: Integer overflow: to_int(-15000000000000000000) (line 1, position 10)"},
};

// Debug: plain decimal with at least one fraction digit from 1e-4 up to below 1e16, the
// shortest exponent form outside; arrays, maps and to_json show their numbers so.
const TextCase kFloatDebug[] = {
    {"100000000000000.0.to_debug()", "100000000000000.0"},
    {"1e16.to_debug()", "1e16"},
    {"9999999999999998.0.to_debug()", "9999999999999998.0"},
    {"5e-5.to_debug()", "5e-5"},
    {"1e-4.to_debug()", "0.0001"},
    {"(-1.5e-7).to_debug()", "-1.5e-7"},
    {"(-0.0).to_debug()", "-0.0"},
    {"0.0.to_debug()", "0.0"},
    {"1e5.to_debug()", "100000.0"},
    {"1e300.to_debug()", "1e300"},
    {"(0.0 / 0.0).to_debug()", "NaN"},
    {"(-1.0 / 0.0).to_debug()", "-inf"},
    {"`${[1e5, 1e14, 1e16, 1e-5]}`", "[100000.0, 100000000000000.0, 1e16, 1e-5]"},
    {"[1e14].to_string()", "[100000000000000.0]"},
    {"\"m: \" + #{ k: 1e14 }", "m: #{\"k\": 100000000000000.0}"},
    {"#{ a: 1e15, b: 1e16, c: 1e5, d: 1e-5, e: [2.0] }.to_json()",
     "{\"a\":1000000000000000.0,\"b\":1e16,\"c\":100000.0,\"d\":1e-5,\"e\":[2.0]}"},
    {"range(0.5, 1e14, 2.5).to_debug()", "0.5..100000000000000.0 step 2.5"},
};

TEST(TextTables, FloatsInTheirDisplayForm) { expect_texts(kFloatDisplay); }
TEST(TextTables, FloatsInTheirDebugForm) { expect_texts(kFloatDebug); }

// Unicode's full case mapping (language-neutral, final sigma) and its White_Space property; a
// character whose mapping is more than one character keeps itself.
const TextCase kUnicodeText[] = {
    {"\"Äbc\".to_lower()", "äbc"},
    {"\"straße\".to_upper()", "STRASSE"},
    {"\"ΣΑΣ\".to_lower()", "σας"},
    {"\"ΌΣΟΣ ΣΑΣ.\".to_lower()", "όσος σας."},
    {"\"Σ\".to_lower() + \"aΣb\".to_lower()", "σaσb"},
    {"'É'.to_lower()", "é"},
    {"'é'.to_upper()", "É"},
    {"'ß'.to_upper()", "ß"},
    {"'İ'.to_lower()", "İ"},
    {"\"İ\".to_lower()", "i\u0307"},
    {"\"ﬁx\".to_upper()", "FIX"},
    {"'ﬁ'.to_upper()", "ﬁ"},
    {"'ǅ'.to_upper() + 'ǅ'.to_lower()", "Ǆǆ"},
    {"\"Hello, Wörld!\".to_upper()", "HELLO, WÖRLD!"},
    {"\"ПРИВЕТ\".to_lower()", "привет"},
    {"let s = \"straße\"; s.make_upper(); s", "STRASSE"},
    {"let s = \"ÄÖÜ\"; s.make_lower(); s", "äöü"},
    {"let c = 'é'; c.make_upper(); c", "É"},
    {"let c = 'ß'; c.make_upper(); c", "ß"},
    {"let t = \"\\u3000\\u00A0 hi there\\u2003\\u3000\"; t.trim(); t", "hi there"},
    {"let t = \"\\u0085x\\u2028\\t\"; t.trim(); t", "x"},
    {"let t = \"\\u200Bx\"; t.trim(); t.len()", "2"},  // a zero-width space is not white space
    {"\"a\\u3000b\".split()", "[\"a\", \"b\"]"},
    {"\"  a \\u00A0 b\\u2029c\\u1680 \".split()", "[\"a\", \"b\", \"c\"]"},
    {"\"\\u3000 \".split().len()", "0"},
    {"parse_int(\"\\u3000 42\\u00A0\")", "42"},
    {"parse_float(\"\\u2003 2.5\\u000B\")", "2.5"},
};

TEST(TextTables, UnicodeCaseMappingAndWhiteSpace) { expect_texts(kUnicodeText); }

// ---- bytes as text ----------------------------------------------------------------------------

// A blob of the given bytes read as text.
constexpr std::string_view kBytesAsText =
    "fn text(bytes) { let b = blob(); for x in bytes { b.push(x); } b.as_string() }\n";

// Each maximal ill-formed subsequence (the longest start of a well-formed sequence, or a single
// byte) becomes one U+FFFD; overlong forms, surrogates and values past U+10FFFF are ill-formed.
const TextCase kLossyText[] = {
    {"text([0x61, 0xC0, 0xAF, 0x7A])", "a\uFFFD\uFFFDz"},
    {"text([0xC0, 0xAF]) == \"/\"", "false"},   // an overlong "/" is not "/"
    {"text([0xC0, 0x80])", "\uFFFD\uFFFD"},     // nor is an overlong NUL a NUL
    {"text([0xE0, 0x80, 0xAF]).len()", "3"},
    {"text([0xF0, 0x80, 0x80, 0xAF]).len()", "4"},
    {"text([0xED, 0xA0, 0x80])", "\uFFFD\uFFFD\uFFFD"},        // a surrogate
    {"text([0xED, 0xA0, 0x80, 0xED, 0xB0, 0x80]).len()", "6"},  // a pair of them
    {"text([0xF4, 0x90, 0x80, 0x80])", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
    {"text([0x41, 0xE2, 0x82])", "A\uFFFD"},    // cut off at the end
    {"text([0xE2, 0x82, 0x41])", "\uFFFDA"},
    {"text([0xF0, 0x9F, 0x98])", "\uFFFD"},
    {"text([0xF5, 0x80, 0xFF])", "\uFFFD\uFFFD\uFFFD"},
    {"text([0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62, 0x80, 0x63, 0x80, 0xBF, 0x64])",
     "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
    {"text([0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 0xED, 0x9F, 0xBF, 0xF4, 0x8F, 0xBF, 0xBF])",
     "€😀\uD7FF\U0010FFFF"},
    {"let t = text([0xCE, 0xA9, 0xCE]); [t.len(), t.bytes]", "[2, 5]"},
    {"text([0x74, 0xC0, 0xAF]).to_chars()", "['t', '\uFFFD', '\uFFFD']"},
    // two different bytes strings stay two keys
    {"let m = #{}; m[text([0x74, 0xC0, 0xAF])] = 1; m[text([0x74, 0x2F])] = 2; m.keys()",
     "[\"t/\", \"t\uFFFD\uFFFD\"]"},
    // a surrogate code point is no character
    {"to_char(0xD7FF).to_int()", "55295"},
    {"to_char(0xD800)", "error: Function not found: to_char (i64) (line 2, position 1)"},
    {"to_char(0xDFFF)", "error: Function not found: to_char (i64) (line 2, position 1)"},
};

// Bytes and the text that Rust's String::from_utf8_lossy gives them, both in hex.
struct LossyCase {
  std::string_view bytes;
  std::string_view text;
};
const LossyCase kLossyAsRust[] = {
    {"61c0af7a", "61efbfbdefbfbd7a"},
    {"c080", "efbfbdefbfbd"},
    {"eda080", "efbfbdefbfbdefbfbd"},
    {"f4908080", "efbfbdefbfbdefbfbdefbfbd"},
    {"e282", "efbfbd"},
    {"e28241", "efbfbd41"},
    {"f09f98", "efbfbd"},
    {"f09f9841", "efbfbd41"},
    {"80", "efbfbd"},
    {"8080", "efbfbdefbfbd"},
    {"bf", "efbfbd"},
    {"c2", "efbfbd"},
    {"c241", "efbfbd41"},
    {"c1bf", "efbfbdefbfbd"},
    {"e08080", "efbfbdefbfbdefbfbd"},
    {"e09fbf", "efbfbdefbfbdefbfbd"},
    {"e0a080", "e0a080"},
    {"f0808080", "efbfbdefbfbdefbfbdefbfbd"},
    {"f08fbfbf", "efbfbdefbfbdefbfbdefbfbd"},
    {"f0908080", "f0908080"},
    {"f48fbfbf", "f48fbfbf"},
    {"f5808080", "efbfbdefbfbdefbfbdefbfbd"},
    {"f888808080", "efbfbdefbfbdefbfbdefbfbdefbfbd"},
    {"fc8480808080", "efbfbdefbfbdefbfbdefbfbdefbfbdefbfbd"},
    {"fe", "efbfbd"},
    {"ff", "efbfbd"},
    {"feff", "efbfbdefbfbd"},
    {"ed9fbf", "ed9fbf"},
    {"ee8080", "ee8080"},
    {"edbfbf", "efbfbdefbfbdefbfbd"},
    {"edb080", "efbfbdefbfbdefbfbd"},
    {"eda080edb080", "efbfbdefbfbdefbfbdefbfbdefbfbdefbfbd"},
    {"61f18080e180c262806380bf64", "61efbfbdefbfbdefbfbd62efbfbd63efbfbdefbfbd64"},
    {"efbbbf", "efbbbf"},
    {"efbfbd", "efbfbd"},
    {"f48fbf", "efbfbd"},
    {"f18080", "efbfbd"},
    {"e180e2f09192f1bf41", "efbfbdefbfbdefbfbdefbfbd41"},
    {"00c000", "00efbfbd00"},
    {"cea9ce", "cea9efbfbd"},
    {"6261642080ff3d31", "62616420efbfbdefbfbd3d31"},
};

TEST(TextTables, BytesAsTextOneReplacementPerIllFormedSequence) {
  expect_texts(kLossyText, kBytesAsText);
}

TEST(TextTables, BytesAsTextAsRustDecodesThem) {
  for (const auto& c : kLossyAsRust) {
    std::string list;
    for (std::size_t i = 0; i < c.bytes.size(); i += 2) {
      list += (list.empty() ? "0x" : ", 0x") + std::string(c.bytes.substr(i, 2));
    }
    // a blob's display form is its bytes in hex
    EXPECT_EQ(text_of(std::string(kBytesAsText) + "text([" + list + "]).to_blob()"),
              "[" + std::string(c.text) + "]")
        << "bytes: " << c.bytes;
  }
}

// Script text that is not UTF-8 is refused, whether it is the script's own or a module's.
TEST(TextTables, ScriptTextThatIsNotUtf8IsRefused) {
  EXPECT_EQ(text_of("let s = \"\xC0\xAF\"; s"), "error: stream did not contain valid UTF-8");
  EXPECT_EQ(text_of("let s = \"\xED\xA0\x80\"; s"), "error: stream did not contain valid UTF-8");
  kalvex::testing::TempDir dir;
  write_file(fs::path(dir.path()) / "labels.rhai", "export const unit = \"\xB0\x43\";");
  write_file(fs::path(dir.path()) / "plain.rhai", "export const unit = \"\xC2\xB0\x43\";");
  EXPECT_EQ(text_of("import \"plain\" as p; p::unit", dir.path()), "°C");
  EXPECT_EQ(text_of("import \"labels\" as l; l::unit", dir.path()),
            "error: Error in module 'labels': stream did not contain valid UTF-8 (line 1, position 1)");
}

// ---- the debug form of text -------------------------------------------------------------------

// Strings, characters and map keys escaped as the language's debug form (Rust's `{:?}`) writes
// them: grapheme extenders (wherever they stand) and characters that are not printable as \u{…}.
const TextCase kDebugText[] = {
    {R"(to_debug("e\u0301\u200b\ufeff\u00a0\u0085"))", R"("e\u{301}\u{200b}\u{feff}\u{a0}\u{85}")"},
    {R"(#{"a\"b": 1}.to_debug())", R"(#{"a\"b": 1})"},
    {R"(#{"e\u0301\n": "\u3000"}.to_debug())", R"(#{"e\u{301}\n": "\u{3000}"})"},
    {R"("m: " + #{"a\"b": ['\u0085', "\u00a0"]})", R"(m: #{"a\"b": ['\u{85}', "\u{a0}"]})"},
    {R"(`${["e\u0301"]}`)", R"(["e\u{301}"])"},
    {R"(["it's", '"', '\''].to_debug())", R"(["it's", '"', '\''])"},
    {R"("\0\x07\x7f\t\r\n\\".to_debug())", R"("\0\u{7}\u{7f}\t\r\n\\")"},
    {R"("é😀\u0903\u{1F3FB}\uFFFD".to_debug())", R"("é😀ः🏻�")"},
    {R"("\u{E000}\u{10FFFF}\u{E0001}\u2028".to_debug())", R"("\u{e000}\u{10ffff}\u{e0001}\u{2028}")"},
    // the display form stays as it is
    {R"("e\u0301\u00a0\u0085")", "e\u0301\u00a0\u0085"},
    {R"("x" + '\u200b')", "x\u200b"},
};

TEST(TextTables, DebugFormEscapesAsRust) { expect_texts(kDebugText); }

// Characters and their debug forms as Rust's `{:?}` writes them: as a character, alone in a
// string and after a letter in a string (where a grapheme extender is escaped still).
struct DebugCase {
  char32_t c;
  std::string_view as_char, alone, after_letter;
};
const DebugCase kDebugAsRust[] = {
    {0x0, R"('\0')", R"("\0")", R"("e\0")"},
    {0x7, R"('\u{7}')", R"("\u{7}")", R"("e\u{7}")"},
    {0x9, R"('\t')", R"("\t")", R"("e\t")"},
    {0xa, R"('\n')", R"("\n")", R"("e\n")"},
    {0xd, R"('\r')", R"("\r")", R"("e\r")"},
    {0x1b, R"('\u{1b}')", R"("\u{1b}")", R"("e\u{1b}")"},
    {0x20, R"(' ')", R"(" ")", R"("e ")"},
    {0x22, R"('"')", R"("\"")", R"("e\"")"},
    {0x27, R"('\'')", R"("'")", R"("e'")"},
    {0x5c, R"('\\')", R"("\\")", R"("e\\")"},
    {0x61, R"('a')", R"("a")", R"("ea")"},
    {0x7f, R"('\u{7f}')", R"("\u{7f}")", R"("e\u{7f}")"},
    {0x80, R"('\u{80}')", R"("\u{80}")", R"("e\u{80}")"},
    {0x85, R"('\u{85}')", R"("\u{85}")", R"("e\u{85}")"},
    {0x9f, R"('\u{9f}')", R"("\u{9f}")", R"("e\u{9f}")"},
    {0xa0, R"('\u{a0}')", R"("\u{a0}")", R"("e\u{a0}")"},
    {0xad, R"('\u{ad}')", R"("\u{ad}")", R"("e\u{ad}")"},
    {0xe9, R"('é')", R"("é")", R"("eé")"},
    {0x301, R"('\u{301}')", R"("\u{301}")", R"("e\u{301}")"},
    {0x34f, R"('\u{34f}')", R"("\u{34f}")", R"("e\u{34f}")"},
    {0x378, R"('\u{378}')", R"("\u{378}")", R"("e\u{378}")"},
    {0x483, R"('\u{483}')", R"("\u{483}")", R"("e\u{483}")"},
    {0x61c, R"('\u{61c}')", R"("\u{61c}")", R"("e\u{61c}")"},
    {0x903, R"('ः')", R"("ः")", R"("eः")"},
    {0x93c, R"('\u{93c}')", R"("\u{93c}")", R"("e\u{93c}")"},
    {0x9be, R"('\u{9be}')", R"("\u{9be}")", R"("e\u{9be}")"},
    {0x200b, R"('\u{200b}')", R"("\u{200b}")", R"("e\u{200b}")"},
    {0x200c, R"('\u{200c}')", R"("\u{200c}")", R"("e\u{200c}")"},
    {0x200d, R"('\u{200d}')", R"("\u{200d}")", R"("e\u{200d}")"},
    {0x2028, R"('\u{2028}')", R"("\u{2028}")", R"("e\u{2028}")"},
    {0x2029, R"('\u{2029}')", R"("\u{2029}")", R"("e\u{2029}")"},
    {0x2061, R"('\u{2061}')", R"("\u{2061}")", R"("e\u{2061}")"},
    {0x20dd, R"('\u{20dd}')", R"("\u{20dd}")", R"("e\u{20dd}")"},
    {0x3000, R"('\u{3000}')", R"("\u{3000}")", R"("e\u{3000}")"},
    {0xe000, R"('\u{e000}')", R"("\u{e000}")", R"("e\u{e000}")"},
    {0xfe0f, R"('\u{fe0f}')", R"("\u{fe0f}")", R"("e\u{fe0f}")"},
    {0xfeff, R"('\u{feff}')", R"("\u{feff}")", R"("e\u{feff}")"},
    {0xff9e, R"('\u{ff9e}')", R"("\u{ff9e}")", R"("e\u{ff9e}")"},
    {0xfffd, R"('�')", R"("�")", R"("e�")"},
    {0x1d165, R"('\u{1d165}')", R"("\u{1d165}")", R"("e\u{1d165}")"},
    {0x1f3fb, R"('🏻')", R"("🏻")", R"("e🏻")"},
    {0x1f600, R"('😀')", R"("😀")", R"("e😀")"},
    {0xe0001, R"('\u{e0001}')", R"("\u{e0001}")", R"("e\u{e0001}")"},
    {0xe0020, R"('\u{e0020}')", R"("\u{e0020}")", R"("e\u{e0020}")"},
    {0xe0100, R"('\u{e0100}')", R"("\u{e0100}")", R"("e\u{e0100}")"},
    {0xf0000, R"('\u{f0000}')", R"("\u{f0000}")", R"("e\u{f0000}")"},
    {0x10ffff, R"('\u{10ffff}')", R"("\u{10ffff}")", R"("e\u{10ffff}")"},
};

TEST(TextTables, DebugFormOfEachKindOfCharacterAsRust) {
  for (const auto& c : kDebugAsRust) {
    char code[16];
    std::snprintf(code, sizeof code, "\\u{%x}", static_cast<unsigned>(c.c));
    const std::string lit(code);
    EXPECT_EQ(text_of("'" + lit + "'.to_debug()"), c.as_char) << lit;
    EXPECT_EQ(text_of("\"" + lit + "\".to_debug()"), c.alone) << lit;
    EXPECT_EQ(text_of("\"e" + lit + "\".to_debug()"), c.after_letter) << lit;
  }
}

// ---- floats halfway between two shortest texts ------------------------------------------------

// A value exactly halfway between its two shortest texts is written with the one of larger
// magnitude, as Rust writes it, in the debug form and in display; the exact values below, with
// Rust's texts.
struct FloatTie {
  std::string_view value;
  std::string_view debug, display;
};
const FloatTie kFloatTies[] = {
    {"1242148536.86328125", "1242148536.8632813", "1242148536.8632813"},
    {"859310639195042.25", "859310639195042.3", "8.593106391950423e14"},
    {"(-859310639195042.25)", "-859310639195042.3", "-8.593106391950423e14"},
    {"(-0.00272655487060546875)", "-0.0027265548706054688", "-0.0027265548706054688"},
    {"0.095218658447265625", "0.09521865844726563", "0.09521865844726563"},
    {"0.50754547119140625", "0.5075454711914063", "0.5075454711914063"},
    {"(-8.6359100341796875)", "-8.635910034179688", "-8.635910034179688"},
    {"(-10.8034210205078125)", "-10.803421020507813", "-10.803421020507813"},
    {"620.58233642578125", "620.5823364257813", "620.5823364257813"},
    {"(-1894.54656982421875)", "-1894.5465698242188", "-1894.5465698242188"},
    {"(-93874.279541015625)", "-93874.27954101563", "-93874.27954101563"},
    {"(-110163.708740234375)", "-110163.70874023438", "-110163.70874023438"},
    {"1530773.58056640625", "1530773.5805664063", "1530773.5805664063"},
    {"12940307.7080078125", "12940307.708007813", "12940307.708007813"},
    {"236137807.564453125", "236137807.56445313", "236137807.56445313"},
    {"3357652146.90234375", "3357652146.9023438", "3357652146.9023438"},
    {"(-16933769361.1796875)", "-16933769361.179688", "-16933769361.179688"},
    {"246410090444.453125", "246410090444.45313", "246410090444.45313"},
    {"(-4004430969939.53125)", "-4004430969939.5313", "-4004430969939.5313"},
    {"13598814668251.4375", "13598814668251.438", "1.3598814668251438e13"},
    {"(-192791802998353.625)", "-192791802998353.63", "-1.9279180299835363e14"},
    {"1010134356695350.25", "1010134356695350.3", "1.0101343566953503e15"},
};

TEST(TextTables, FloatsHalfwayBetweenTwoTextsAsRust) {
  for (const auto& c : kFloatTies) {
    EXPECT_EQ(text_of(std::string(c.value) + ".to_debug()"), c.debug) << c.value;
    EXPECT_EQ(text_of(std::string(c.value) + ".to_string()"), c.display) << c.value;
    EXPECT_EQ(text_of("[" + std::string(c.value) + "]"), "[" + std::string(c.debug) + "]")
        << c.value;
  }
}

// ---- error texts ------------------------------------------------------------------------------

// An error text keeps all it holds, a NUL too, and its position after it.
const TextCase kErrorTexts[] = {
    {"throw \"bad frame \\0 at 3\";", "error: Runtime error: bad frame \0 at 3 (line 1, position 1)"sv},
    {"let x = 1;\n  throw `a${\"\\0\"}b`;", "error: Runtime error: a\0b (line 2, position 3)"sv},
    {"try { throw \"a\\0b\"; } catch (e) { e.len() }", "3"},
    {"let x = 1;\0"sv, "error: Syntax error: Unknown character: '\0' (line 1, position 11)"sv},
    {"import \"throws_nul\" as m;",
     "error: Error in module 'throws_nul': Runtime error: bad \0 byte (line 2, position 1) (line 1, position 1)"sv},
};

TEST(TextTables, ErrorTextsKeepANul) { expect_texts(kErrorTexts); }

// Text and blobs mix as byte streams: `+` joins a blob's bytes, read as UTF-8 text, to a string on
// either side (one U+FFFD for each ill-formed piece), and `+=` adds a text's or a character's
// UTF-8 bytes to a blob, which stays a blob. Interpolation still shows a blob's bytes.
const TextCase kBlobsAsText[] = {
    {"let b = blob(); b += 0x41; b += 0x42; \"s:\" + b", "s:AB"},
    {"let b = blob(); b += 0x41; b += 0x42; b + \":s\"", "AB:s"},
    {"let b = blob(); b += 0x41; b += \"xy\"; b += 'z'; [type_of(b), b.len(), b.as_string()]",
     "[\"blob\", 4, \"Axyz\"]"},
    {"let b = blob(); b += 'é'; b += \"€\"; b", "[c3a9e282ac]"},
    {"let b = blob(); append(b, \"é\"); b.append('z'); b", "[c3a97a]"},
    {"let s = \"s:\"; let b = blob(2, 0x41); s += b; s", "s:AA"},
    {"let b = blob(); for x in [0x61, 0xC0, 0xAF, 0x7A] { b += x; } \"[\" + b + \"]\"", "[a\uFFFD\uFFFDz]"},
    {"let b = blob(); for x in [0x41, 0xE2, 0x82] { b += x; } b + \"\"", "A\uFFFD"},
    {"let b = blob(2, 0x41); [type_of(b + b), type_of(b + \"\"), `${b}`]", "[\"blob\", \"string\", \"[4141]\"]"},
    {"let b = blob(2, 0x41); b + 'z'", "error: Function not found: + (blob, char) (line 1, position 26)"},
};

TEST(TextTables, TextAndBlobsMixAsBytes) { expect_texts(kBlobsAsText); }

// What `catch (e)` receives. A failure the interpreter raised is an object map: its text without
// the position, where it happened, its kind as the language names it and the kind's detail; a
// thrown value arrives as thrown. `throw;` raises the failure being handled again, as it was.
const TextCase kCaughtFailures[] = {
    {"try { let x = 7 / 0; } catch (e) { e }",
     "#{\"error\": \"ErrorArithmetic\", \"line\": 1, \"message\": \"Division by zero: 7 / 0\", \"position\": 17}"},
    {"try { let x = 7 / 0; } catch (e) { e.message }", "Division by zero: 7 / 0"},
    {"try { missing + 1 } catch (e) { e }",
     "#{\"error\": \"ErrorVariableNotFound\", \"line\": 1, \"message\": \"Variable not found: missing\", "
     "\"position\": 7, \"variable\": \"missing\"}"},
    {"try { do_magic(1, \"s\") } catch (e) { e }",
     "#{\"error\": \"ErrorFunctionNotFound\", \"function\": \"do_magic (i64, string)\", \"line\": 1, "
     "\"message\": \"Function not found: do_magic (i64, string)\", \"position\": 7}"},
    {"try { [1, 2][5] } catch (e) { e }",
     "#{\"error\": \"ErrorArrayBounds\", \"index\": 5, \"length\": 2, \"line\": 1, "
     "\"message\": \"Array index 5 out of bounds: only 2 elements in array\", \"position\": 13}"},
    {"try { \"abc\"[-4] } catch (e) { e }",
     "#{\"error\": \"ErrorStringBounds\", \"index\": -4, \"length\": 3, \"line\": 1, "
     "\"message\": \"String index -4 out of bounds: only 3 characters in string\", \"position\": 12}"},
    {"try { 0xff[70] } catch (e) { [e.error, e.index, e.length] }", "[\"ErrorBitFieldBounds\", 70, 64]"},
    // the index a range asked for, not the position it was moved to
    {"let x = 42; try { x.bits(-70..2) } catch (e) { e.message }",
     "Bit-field index -70 out of bounds: only 64 bits in a bit field"},
    {"let x = 5; try { x.foo } catch (e) { [e.error, e.property, e.message] }",
     "[\"ErrorPropertyNotFound\", \"foo\", \"Property not found: foo\"]"},
    {"try { import \"nope\" as n; } catch (e) { [e.error, e.module, e.message] }",
     "[\"ErrorModuleNotFound\", \"nope\", \"Module not found: nope\"]"},
    {"try { if 1 { } } catch (e) { [e.error, e.message] }",
     "[\"ErrorMismatchDataType\", \"Data type incorrect: i64 (expecting bool)\"]"},
    {"let t = true; try { t[0] } catch (e) { [e.error, e.message] }",
     "[\"ErrorIndexingType\", \"Indexer unavailable: bool[i64]\"]"},
    {"try { for x in 42 { } } catch (e) { [e.error, e.message] }", "[\"ErrorFor\", \"For loop expects iterable type\"]"},
    {"fn f() { this } try { f() } catch (e) { [e.error, e.line, e.position] }", "[\"ErrorUnboundThis\", 1, 10]"},
    {"const ITEMS = [1]; try { ITEMS.push(2); } catch (e) { [e.error, e.message] }",
     "[\"ErrorNonPureMethodCallOnConstant\", \"Cannot modify constant: ITEMS\"]"},
    {"try { parse_int(\"12x\") } catch (e) { [e.error, e.message, e.position] }",
     "[\"ErrorArithmetic\", \"Error parsing integer number '12x': Invalid digit found in string\", 7]"},
    {"try { range(1, 5, 0) } catch (e) { [e.error, e.message] }", "[\"ErrorArithmetic\", \"Invalid step: 0\"]"},
    {"try { [3, \"a\"].sort() } catch (e) { [e.error, e.message] }",
     "[\"ErrorRuntime\", \"Cannot compare string with i64 when sorting\"]"},
    // where it happened: inside the function
    {"fn f(a) { a[9] }\ntry { f([1]) } catch (e) { [e.line, e.position, e.index, e.length] }", "[1, 12, 9, 1]"},
    {"try { throw \"bad frame\"; } catch (e) { type_of(e) + \":\" + e }", "string:bad frame"},
    {"try { throw #{ code: 7 }; } catch (e) { e }", "#{\"code\": 7}"},
    {"try { throw; } catch (e) { type_of(e) }", "()"},
    {"try { try { let x = [1][4]; } catch { throw; } } catch (e) { [e.error, e.index, e.position] }",
     "[\"ErrorArrayBounds\", 4, 24]"},
    {"try { let x = 7 / 0; } catch { throw; }", "error: Division by zero: 7 / 0 (line 1, position 17)"},
    {"try { try { throw 1; } catch (e) { e = 2; throw; } } catch (e) { e }", "1"},
    // the text outside is the interpreter's own, caught or not
    {"let x = [1]; x[3]", "error: Array index 3 out of bounds: only 1 elements in array (line 1, position 15)"},
};

TEST(TextTables, CaughtFailuresAreMapsAndThrownValuesStayAsThrown) { expect_texts(kCaughtFailures); }

// A negative end of a range that indexes a string counts from the end, as a negative index does;
// its start is held to the beginning, and a range that still ends before it starts selects
// nothing. sub_string, crop and the ranges of arrays and blobs keep their own rule: their end
// is held to the beginning and the end of the text.
const TextCase kStringRangeEnds[] = {
    {"let y = \"hello\"; y[1..-1]", "ell"},
    {"let y = \"hello\"; y[1..=-1]", "ello"},
    {"let y = \"hello\"; [y[..-2], y[..=-5], y[0..-9], y[3..-4], y[1..=-5]]", "[\"hel\", \"h\", \"\", \"\", \"\"]"},
    {"\"héllo wörld\"[6..-2]", "wör"},
    {"let y = \"hello\"; y[1..-1] = \"EL\"; y", "hELo"},
    {"let y = \"hello\"; y[..-3] += \"-\"; y", "he-llo"},
    {"let y = \"hello\"; y[3..-4] = \"X\"; y", "helXlo"},
    {"let y = \"hello\"; y.crop(1..-1); [y, \"hello\".sub_string(1..-1)]", "[\"\", \"\"]"},
    {"[[1, 2, 3, 4, 5].extract(1..-1), blob(5, 1).extract(1..-1)]", "[[], []]"},
};

TEST(TextTables, NegativeEndsOfStringRangesCountFromTheEnd) { expect_texts(kStringRangeEnds); }

}  // namespace
