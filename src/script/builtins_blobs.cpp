// The standard functions of blobs: making one, its text, and numbers and text read from and
// written into its bytes.
#include <algorithm>
#include <cstring>

#include "script/builtins.hpp"
#include "script/unicode.hpp"

namespace kalvex::script::stdlib {

namespace {

std::int64_t le_bytes(const std::uint8_t* p, std::size_t n, bool big) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    std::uint64_t b = i < n ? p[big ? n - 1 - i : i] : 0;
    v |= b << (8 * i);
  }
  return static_cast<std::int64_t>(v);
}

// Up to 8 bytes of a blob (start and length, or a range) read as one number; short spans are
// padded with zero bytes.
Value blob_number(Args a, Pos pos, const char* name, bool big, bool as_float) {
  if (!is(a, 0, Type::Blob)) no_function(name, a, pos);
  const auto& b = a[0]->bytes();
  auto sp = span_args(a, b.size(), name, pos);
  std::int64_t v = le_bytes(b.data() + sp.first, std::min<std::size_t>(sp.second, 8), big);
  if (!as_float) return Value::integer(v);
  double d;
  std::memcpy(&d, &v, sizeof d);
  return Value::floating(d);
}

// The bytes a write covers: (start, length) or a range, then the value; never past the end.
std::pair<std::size_t, std::size_t> write_span(Args a, std::size_t n, const char* name, Pos pos) {
  if (a.size() == 4 && is(a, 1, Type::Int) && is(a, 2, Type::Int)) return span_of(I(a, 1), I(a, 2), n);
  if (a.size() == 3 && is(a, 1, Type::Range)) return range_span(range_of(*a[1]), n);
  no_function(name, a, pos);
}

// Up to 8 bytes of an integer, or of a float's 64 bits, written in place: the leading bytes of
// the value's eight in the chosen order (a short big-endian write takes the high bytes).
Value blob_write_number(Args a, Pos pos, const char* name, bool big) {
  if (!is(a, 0, Type::Blob) || !(is(a, a.size() - 1, Type::Int) || is(a, a.size() - 1, Type::Float))) {
    no_function(name, a, pos);
  }
  auto sp = write_span(a, a[0]->bytes().size(), name, pos);
  const Value& v = *a[a.size() - 1];
  std::uint64_t bits;
  if (v.is(Type::Int)) {
    bits = static_cast<std::uint64_t>(v.as_int());
  } else {
    double d = v.as_float();
    std::memcpy(&bits, &d, sizeof bits);
  }
  const std::size_t len = std::min<std::size_t>(sp.second, 8);
  auto& b = a[0]->bytes_mut();
  for (std::size_t i = 0; i < len; ++i) {
    auto byte = static_cast<std::uint8_t>(bits >> (8 * (big ? 7 - i : i)));
    b[sp.first + i] = byte;
  }
  return Value();
}

// A text's UTF-8 bytes (or only its ASCII characters) written in place, as many as fit.
Value blob_write_text(Args a, Pos pos, const char* name, bool ascii_only) {
  if (!is(a, 0, Type::Blob) || !is(a, a.size() - 1, Type::String)) no_function(name, a, pos);
  auto sp = write_span(a, a[0]->bytes().size(), name, pos);
  std::string text = S(a, a.size() - 1);
  if (ascii_only) std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  const std::size_t len = std::min(sp.second, text.size());
  auto& b = a[0]->bytes_mut();
  std::memcpy(b.data() + sp.first, text.data(), len);
  return Value();
}

}  // namespace

void add_blob_functions(Table& t) {
  // ---- blobs ----
  add(t, "blob", [](Interp& in, Args a, Pos pos) {
    if (a.empty()) return Value::blob();
    if ((a.size() == 1 || (a.size() == 2 && is(a, 1, Type::Int))) && is(a, 0, Type::Int)) {
      if (I(a, 0) > static_cast<std::int64_t>(in.limits.max_string_bytes)) raise("Size of BLOB too large", pos, false);
      auto n = static_cast<std::size_t>(std::max<std::int64_t>(0, I(a, 0)));
      charge_work(n);
      return Value::blob(std::vector<std::uint8_t>(n, a.size() == 2 ? static_cast<std::uint8_t>(I(a, 1)) : 0));
    }
    NF("blob");
  });
  add(t, "as_string", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::Blob)) {
      const auto& b = a[0]->bytes();
      std::string s =
          decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
      in.check_string(s, pos);  // a replacement character takes three bytes
      return Value::string(std::move(s));
    }
    NF("as_string");
  });
  add(t, "write_le", [](Interp&, Args a, Pos pos) { return blob_write_number(a, pos, "write_le", false); }, true);
  add(t, "write_be", [](Interp&, Args a, Pos pos) { return blob_write_number(a, pos, "write_be", true); }, true);
  add(t, "write_utf8", [](Interp&, Args a, Pos pos) { return blob_write_text(a, pos, "write_utf8", false); }, true);
  add(t, "write", [](Interp&, Args a, Pos pos) { return blob_write_text(a, pos, "write", false); }, true);
  add(t, "write_ascii", [](Interp&, Args a, Pos pos) { return blob_write_text(a, pos, "write_ascii", true); }, true);
  add(t, "parse_le_int", [](Interp&, Args a, Pos pos) { return blob_number(a, pos, "parse_le_int", false, false); });
  add(t, "parse_be_int", [](Interp&, Args a, Pos pos) { return blob_number(a, pos, "parse_be_int", true, false); });
  add(t, "parse_le_float", [](Interp&, Args a, Pos pos) { return blob_number(a, pos, "parse_le_float", false, true); });
  add(t, "parse_be_float", [](Interp&, Args a, Pos pos) { return blob_number(a, pos, "parse_be_float", true, true); });
}

}  // namespace kalvex::script::stdlib
