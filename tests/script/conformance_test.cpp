// Runs every script in cases/ that has an expected outcome beside it (name.out holding
// "value: <debug form>" or "error: <message>"). Scripts without a .out file are modules that
// the cases import. Then tables of short scripts and the text each gives: floats and Unicode
// text as the language writes and maps them.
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

using kalvex::testing::read_file;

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

std::string text_of(std::string_view script) {
  RunOptions options;
  options.limits.max_time_ms = INT64_MAX;
  auto r = eval_script(script, {}, options);
  return r ? to_display(*r) : "error: " + r.error();
}

void expect_texts(std::span<const TextCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(text_of(c.script), c.text) << "script: " << c.script;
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
