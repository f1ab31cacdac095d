#pragma once
// A guard for the messages that reach the back end as JSON text (the page's calls, the
// command-line driver's requests). The JSON library copies and frees nested values
// recursively, so a message nested deep enough ends the process with a stack overflow; such a
// message is refused by a scan of its text before anything parses it.
#include <cstddef>
#include <string>
#include <string_view>

namespace kalvex::shell {

// Far deeper than anything the page sends, and shallow enough for any thread's stack.
inline constexpr std::size_t kMaxMessageDepth = 512;

// Whether `text` nests arrays and objects more than `max_depth` levels deep. Brackets inside
// JSON strings do not count; text that is not JSON is left for the parser to refuse.
bool nests_deeper_than(std::string_view text, std::size_t max_depth = kMaxMessageDepth);

// The refusal of a message that does.
std::string too_deep_text();

// Whether a JSON string in `text` holds a lone surrogate: a "\uD800"–"\uDBFF" escape that no
// "\uDC00"–"\uDFFF" escape follows, or one of the latter without its lead. A page's JSON writer
// writes a string so when it holds half of a pair, which is no character, and the JSON reader
// refuses the whole message; this says why. Looks only inside strings.
bool holds_lone_surrogate(std::string_view text);

// The refusal of a message that does.
std::string lone_surrogate_text();

}  // namespace kalvex::shell
