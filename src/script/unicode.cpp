#include "script/unicode.hpp"

#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstdint>

#include "script/interp.hpp"

namespace kalvex::script {
namespace {

// Mapping non-ASCII text costs several times a copy of its bytes: charged per byte on top of the
// byte that the calling function already pays for.
constexpr std::size_t kWorkPerMappedByte = 4;

// The language-neutral ("root") case rules. A null locale would be the process's default, so the
// Turkish rules for "i" on a machine set up in Turkish.
constexpr const char* kRootLocale = "";

enum class Case { Upper, Lower };

char ascii_case(char c, Case which) {
  if (which == Case::Upper && c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if (which == Case::Lower && c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ICU's full case mapping of UTF-8 text into `dest`; gives the length the result needs (more than
// `capacity` when it did not fit). ICU allocates nothing here: the buffer is ours.
std::int32_t icu_map(Case which, std::string_view s, char* dest, std::int32_t capacity, UErrorCode& err) {
  const auto len = static_cast<std::int32_t>(s.size());
  return which == Case::Upper
             ? icu::CaseMap::utf8ToUpper(kRootLocale, 0, s.data(), len, dest, capacity, nullptr, err)
             : icu::CaseMap::utf8ToLower(kRootLocale, 0, s.data(), len, dest, capacity, nullptr, err);
}

std::string map_text(std::string_view s, Case which, std::size_t max_bytes) {
  if (is_ascii(s)) {
    std::string out(s);
    for (auto& c : out) c = ascii_case(c, which);
    return out;
  }
  if (s.size() > static_cast<std::size_t>(INT32_MAX)) raise("Length of string too large", current_pos, false);
  charge_work(kWorkPerMappedByte * s.size());
  // Most texts keep their length; one that grows ("ß" → "SS") is mapped a second time into a
  // buffer of the length ICU reported.
  std::string out(std::min<std::size_t>(s.size() + s.size() / 4 + 16, INT32_MAX), '\0');
  for (;;) {
    UErrorCode err = U_ZERO_ERROR;
    const std::int32_t n = icu_map(which, s, out.data(), static_cast<std::int32_t>(out.size()), err);
    const bool short_buffer = err == U_BUFFER_OVERFLOW_ERROR;
    // ICU reports a result past its 32-bit lengths as an index out of bounds
    if (err == U_INDEX_OUTOFBOUNDS_ERROR) raise("Length of string too large", current_pos, false);
    if (U_FAILURE(err) && !short_buffer) raise(std::string("Case mapping failed: ") + u_errorName(err), current_pos);
    if (static_cast<std::size_t>(n) > max_bytes) raise("Length of string too large", current_pos, false);
    if (short_buffer) {
      charge_work(static_cast<std::size_t>(n));
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
}

char32_t map_char(char32_t c, Case which) {
  if (c < 0x80) return static_cast<unsigned char>(ascii_case(static_cast<char>(c), which));
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;  // not a Unicode scalar value
  char in[U8_MAX_LENGTH];
  std::int32_t len = 0;
  UBool bad = false;
  U8_APPEND(in, len, U8_MAX_LENGTH, static_cast<UChar32>(c), bad);
  char out[64];  // a full mapping is at most a few characters
  UErrorCode err = U_ZERO_ERROR;
  const std::int32_t n = icu_map(which, std::string_view(in, static_cast<std::size_t>(len)), out,
                                 static_cast<std::int32_t>(sizeof out), err);
  if (bad || U_FAILURE(err) || n <= 0 || n > static_cast<std::int32_t>(sizeof out)) return c;
  std::int32_t i = 0;
  UChar32 m = 0;
  U8_NEXT(out, i, n, m);
  // a mapping of more than one character leaves the character as it is
  return i == n && m >= 0 ? static_cast<char32_t>(m) : c;
}

// The character that starts at byte `i` (before the end), moving `i` past it, or -1 for an
// ill-formed sequence, then moving `i` past its maximal subpart. The second byte's range depends
// on the first (Unicode's table of well-formed sequences): it is what rules out the overlong
// forms (after E0, F0), the surrogates (after ED) and the values past U+10FFFF (after F4).
std::int32_t decode_one(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;  // a continuation byte, C0, C1 or F5 to FF: never part of a well-formed sequence
  }
  std::int32_t c = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if (i >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < lo || b > hi) return -1;  // this byte starts what follows
    lo = 0x80;
    hi = 0xBF;
    c = (c << 6) | (b & 0x3F);
    ++i;
  }
  return c;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t kept = 0;  // bytes before this are in `out`
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    if (decode_one(bytes, i) >= 0) continue;
    out.append(bytes, kept, start - kept);
    out += "\xEF\xBF\xBD";
    kept = i;
  }
  out.append(bytes, kept);
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (decode_one(bytes, i) < 0) return false;
  }
  return true;
}

char32_t next_utf8_char(std::string_view s, std::size_t& i) {
  const std::int32_t c = decode_one(s, i);
  return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

bool debug_escapes(char32_t c) {
  if (c < 0x80) return c < 0x20 || c == 0x7F;
  if (c > 0x10FFFF) return true;
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(cp)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return true;
    default: return false;
  }
}

std::string text_to_upper(std::string_view s, std::size_t max_bytes) { return map_text(s, Case::Upper, max_bytes); }
std::string text_to_lower(std::string_view s, std::size_t max_bytes) { return map_text(s, Case::Lower, max_bytes); }
char32_t char_to_upper(char32_t c) { return map_char(c, Case::Upper); }
char32_t char_to_lower(char32_t c) { return map_char(c, Case::Lower); }

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return c <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t next = b;
    if (!is_white_space(next_utf8_char(s, next))) break;
    b = next;
  }
  std::size_t e = s.size();
  while (e > b) {
    // back to the lead byte of the last character (at most three continuation bytes before e)
    std::size_t start = e - 1;
    while (start > b && e - start < U8_MAX_LENGTH && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    const char32_t c = next_utf8_char(s, next);
    if (next != e || !is_white_space(c)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t next = i;
    if (is_white_space(next_utf8_char(s, next))) {
      i = next;
      continue;
    }
    const std::size_t b = i;
    i = next;
    while (i < s.size()) {
      next = i;
      if (is_white_space(next_utf8_char(s, next))) break;
      i = next;
    }
    out.push_back(s.substr(b, i - b));
  }
  return out;
}

}  // namespace kalvex::script
