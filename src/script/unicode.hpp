#pragma once
// Case mapping and white space as the language's standard functions give them: Unicode's full
// case mapping (language-neutral, with the final sigma) and its White_Space property, taken from
// ICU rather than from tables of our own.
#include <string>
#include <string_view>
#include <vector>

namespace kalvex::script {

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

// Bytes read as UTF-8 text: each maximal ill-formed subsequence becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace kalvex::script
