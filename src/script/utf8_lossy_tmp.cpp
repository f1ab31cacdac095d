// Bytes read as UTF-8 text, each maximal ill-formed subsequence becoming one U+FFFD (the
// replacement practice of the Unicode standard): the lead byte of a sequence and as many of its
// continuation bytes as could still begin a well-formed one are replaced together, and the byte
// that broke the sequence starts the next.
#include "script/unicode.hpp"

#include <cstdint>

namespace kalvex::script {

std::string decode_utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // the length of the sequence the lead byte begins, and the range its second byte must be in
    std::size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      len = 3;
      if (lead == 0xE0) lo = 0xA0;  // shorter forms are overlong
      if (lead == 0xED) hi = 0x9F;  // past this are the surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      len = 4;
      if (lead == 0xF0) lo = 0x90;  // overlong
      if (lead == 0xF4) hi = 0x8F;  // past U+10FFFF
    }
    std::size_t good = 1;  // bytes that still begin a well-formed sequence
    if (len > 0) {
      while (good < len && i + good < bytes.size()) {
        const auto b = static_cast<std::uint8_t>(bytes[i + good]);
        if (b < (good == 1 ? lo : 0x80) || b > (good == 1 ? hi : 0xBF)) break;
        ++good;
      }
    }
    if (len > 0 && good == len) {
      out.append(bytes.substr(i, len));
    } else {
      out += kReplacement;
    }
    i += good;
  }
  return out;
}

}  // namespace kalvex::script
