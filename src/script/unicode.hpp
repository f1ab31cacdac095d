#pragma once
// Text as the language's standard functions give it: UTF-8 decoding of bytes, Unicode's full case
// mapping (language-neutral, with the final sigma), its White_Space property and the characters
// that the debug form escapes; the properties come from ICU rather than from tables of our own.
#include <string>
#include <string_view>
#include <vector>

namespace kalvex::script {

// Bytes as text: each maximal ill-formed subsequence (the longest start of a well-formed
// sequence that goes no further, or else a single byte) becomes one U+FFFD, the rest is kept.
// So C0 AF (an overlong "/") gives two U+FFFD, ED A0 80 (a surrogate) three, F4 90 80 80 (past
// U+10FFFF) four, and E2 82 cut off at the end one.
std::string decode_utf8_lossy(std::string_view bytes);
// Whether the bytes are well-formed UTF-8 (no overlong form, surrogate or value past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// The character that starts at byte `i` (before the end), moving `i` past it; an ill-formed
// sequence gives U+FFFD and moves past its maximal subpart, as decode_utf8_lossy counts them.
char32_t next_utf8_char(std::string_view s, std::size_t& i);

// Whether the debug form writes a character as \u{…} (the characters with an escape of their
// own, such as "\n", aside): a grapheme extender (U+0301, also after the letter it marks) or a
// character that is not printable: a control or format character (U+007F, U+0085, U+200B,
// U+FEFF), a separator other than the ASCII space (U+00A0, U+2028), a private-use, surrogate or
// unassigned code point.
bool debug_escapes(char32_t c);

// A text in upper or lower case; a character may become several ("ß" → "SS") and a capital
// sigma at the end of a word becomes "ς". A text past `max_bytes` once mapped is refused
// ("Length of string too large").
std::string text_to_upper(std::string_view s, std::size_t max_bytes);
std::string text_to_lower(std::string_view s, std::size_t max_bytes);
// One character in upper or lower case; a character whose mapping is more than one character
// stays as it is ('ß'.to_upper() is 'ß').
char32_t char_to_upper(char32_t c);
char32_t char_to_lower(char32_t c);

// The White_Space property ("\t", " ", U+00A0, U+3000, …).
bool is_white_space(char32_t c);
// The text without the white space at its two ends.
std::string_view trim_white_space(std::string_view s);
// The pieces of a text between runs of white space, empty pieces left out.
std::vector<std::string_view> split_white_space(std::string_view s);

}  // namespace kalvex::script
