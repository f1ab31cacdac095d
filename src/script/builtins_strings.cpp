// The standard functions of strings and characters: sub-strings, case, trimming, replacing,
// splitting, and the characters and bytes of a text.

#include "script/builtins.hpp"
#include "script/unicode.hpp"

namespace kalvex::script::stdlib {

void add_string_functions(Table& t) {
  // ---- strings ----
  add(t, "sub_string", [](Interp&, Args a, Pos pos) {
    if (is(a, 0, Type::String)) {
      const std::string& s = S(a, 0);
      if (a.size() == 2 && is(a, 1, Type::Range)) {
        auto [b, e] = char_range_bytes(s, range_of(*a[1]), false);
        return Value::string(s.substr(b, e - b));
      }
      auto n = utf8_length(s);
      std::pair<std::size_t, std::size_t> sp;
      if (a.size() == 2 && is(a, 1, Type::Int)) sp = span_of(I(a, 1), INT64_MAX, n);
      else if (a.size() == 3 && is(a, 1, Type::Int) && is(a, 2, Type::Int)) sp = span_of(I(a, 1), I(a, 2), n);
      else NF("sub_string");
      auto b = char_offset(s, static_cast<std::int64_t>(sp.first));
      auto e = char_offset(s, static_cast<std::int64_t>(sp.first + sp.second));
      return Value::string(s.substr(b, e - b));
    }
    NF("sub_string");
  });
  add(t, "starts_with", [](Interp&, Args a, Pos pos) {
    std::string p;
    if (a.size() == 2 && is(a, 0, Type::String) && text_arg(a, 1, p)) return Value::boolean(S(a, 0).starts_with(p));
    NF("starts_with");
  });
  add(t, "ends_with", [](Interp&, Args a, Pos pos) {
    std::string p;
    if (a.size() == 2 && is(a, 0, Type::String) && text_arg(a, 1, p)) return Value::boolean(S(a, 0).ends_with(p));
    NF("ends_with");
  });
  // Unicode's full case mapping: a string may grow ("ß" → "SS"); a character whose mapping is
  // more than one character stays as it is.
  add(t, "to_upper", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::String)) return Value::string(text_to_upper(S(a, 0), in.limits.max_string_bytes));
    if (a.size() == 1 && is(a, 0, Type::Char)) return Value::character(char_to_upper(a[0]->as_char()));
    NF("to_upper");
  });
  add(t, "to_lower", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::String)) return Value::string(text_to_lower(S(a, 0), in.limits.max_string_bytes));
    if (a.size() == 1 && is(a, 0, Type::Char)) return Value::character(char_to_lower(a[0]->as_char()));
    NF("to_lower");
  });
  add(t, "trim", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::String)) {
      const auto kept = trim_white_space(a[0]->str());
      if (kept.size() != a[0]->str().size()) a[0]->str_mut() = std::string(kept);
      return Value();
    }
    NF("trim");
  }, true);
  add(t, "replace", [](Interp& in, Args a, Pos pos) {
    std::string from, to;
    if (a.size() == 3 && is(a, 0, Type::String) && text_arg(a, 1, from) && text_arg(a, 2, to)) {
      if (from.empty()) return Value();
      auto& s = a[0]->str_mut();
      std::string out;
      std::size_t b = 0;
      for (auto at = s.find(from); at != std::string::npos; at = s.find(from, b)) {
        out.append(s, b, at - b);
        out += to;
        b = at + from.size();
        charge_work(kWorkPerMatch + to.size());
        if (out.size() > in.limits.max_string_bytes) raise("Length of string too large", pos, false);
      }
      out.append(s, b);
      s = std::move(out);
      return Value();
    }
    NF("replace");
  }, true);
  add(t, "chars", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::String)) {
      Array out;
      for (char32_t c : utf8_chars(S(a, 0))) out.push_back(Value::character(c));
      return Value::array(std::move(out));
    }
    if (is(a, 0, Type::String) && a.size() <= 3) {
      // the characters from a position (for a length), or of a range
      auto chars = utf8_chars(S(a, 0));
      std::pair<std::size_t, std::size_t> sp;
      if (a.size() == 2 && is(a, 1, Type::Int)) sp = span_of(I(a, 1), INT64_MAX, chars.size());
      else if (a.size() == 3 && is(a, 1, Type::Int) && is(a, 2, Type::Int)) sp = span_of(I(a, 1), I(a, 2), chars.size());
      else if (a.size() == 2 && is(a, 1, Type::Range)) sp = range_span(range_of(*a[1]), chars.size());
      else NF("chars");
      Array out;
      for (std::size_t i = 0; i < sp.second; ++i) out.push_back(Value::character(chars[sp.first + i]));
      return Value::array(std::move(out));
    }
    NF("chars");
  });
  add(t, "split_rev", [](Interp&, Args a, Pos pos) {
    std::string sep;
    if (is(a, 0, Type::String) && text_arg(a, 1, sep)) {
      if (a.size() == 2) return split_text(S(a, 0), sep, INT64_MAX, true);
      if (a.size() == 3 && is(a, 2, Type::Int)) return split_text(S(a, 0), sep, I(a, 2), true);
    }
    NF("split_rev");
  });
  add(t, "crop", [](Interp&, Args a, Pos pos) {
    if (a.size() == 2 && is(a, 0, Type::String) && is(a, 1, Type::Range)) {
      auto [b, e] = char_range_bytes(S(a, 0), range_of(*a[1]), false);
      auto& s = a[0]->str_mut();
      s = s.substr(b, e - b);
      return Value();
    }
    if (is(a, 0, Type::String)) {
      std::pair<std::size_t, std::size_t> sp;
      auto n = utf8_length(S(a, 0));
      if (a.size() == 2 && is(a, 1, Type::Int)) sp = span_of(I(a, 1), INT64_MAX, n);
      else if (a.size() == 3 && is(a, 1, Type::Int) && is(a, 2, Type::Int)) sp = span_of(I(a, 1), I(a, 2), n);
      else NF("crop");
      auto& s = a[0]->str_mut();
      auto b = char_offset(s, static_cast<std::int64_t>(sp.first));
      auto e = char_offset(s, static_cast<std::int64_t>(sp.first + sp.second));
      s = s.substr(b, e - b);
      return Value();
    }
    NF("crop");
  }, true);
  add(t, "make_upper", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::String)) {
      std::string s = text_to_upper(a[0]->str(), in.limits.max_string_bytes);
      if (s != a[0]->str()) a[0]->str_mut() = std::move(s);
      return Value();
    }
    if (a.size() == 1 && is(a, 0, Type::Char)) {
      *a[0] = Value::character(char_to_upper(a[0]->as_char()));
      return Value();
    }
    NF("make_upper");
  }, true);
  add(t, "make_lower", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::String)) {
      std::string s = text_to_lower(a[0]->str(), in.limits.max_string_bytes);
      if (s != a[0]->str()) a[0]->str_mut() = std::move(s);
      return Value();
    }
    if (a.size() == 1 && is(a, 0, Type::Char)) {
      *a[0] = Value::character(char_to_lower(a[0]->as_char()));
      return Value();
    }
    NF("make_lower");
  }, true);
  add(t, "to_chars", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::String)) {
      Array out;
      for (char32_t c : utf8_chars(S(a, 0))) out.push_back(Value::character(c));
      return Value::array(std::move(out));
    }
    NF("to_chars");
  });
  add(t, "bytes", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::String)) return Value::integer(static_cast<std::int64_t>(S(a, 0).size()));
    NF("bytes");
  });
  add(t, "to_blob", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::String)) return Value::blob(std::vector<std::uint8_t>(S(a, 0).begin(), S(a, 0).end()));
    NF("to_blob");
  });
}

}  // namespace kalvex::script::stdlib
