#include "script/lexer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "script/interp.hpp"
#include "script/value.hpp"

namespace kalvex::script {

std::string with_pos(std::string msg, Pos pos) {
  msg += " (line ";
  msg += std::to_string(pos.line);
  msg += ", position ";
  msg += std::to_string(pos.col);
  msg += ')';
  return msg;
}

namespace {

const std::unordered_map<std::string_view, Tok>& keywords() {
  static const std::unordered_map<std::string_view, Tok> k = {
      {"let", Tok::KwLet},       {"const", Tok::KwConst},   {"if", Tok::KwIf},
      {"else", Tok::KwElse},     {"while", Tok::KwWhile},   {"loop", Tok::KwLoop},
      {"do", Tok::KwDo},         {"until", Tok::KwUntil},   {"for", Tok::KwFor},
      {"in", Tok::KwIn},         {"break", Tok::KwBreak},   {"continue", Tok::KwContinue},
      {"return", Tok::KwReturn}, {"throw", Tok::KwThrow},   {"try", Tok::KwTry},
      {"catch", Tok::KwCatch},   {"switch", Tok::KwSwitch}, {"fn", Tok::KwFn},
      {"true", Tok::KwTrue},     {"false", Tok::KwFalse},   {"import", Tok::KwImport},
      {"export", Tok::KwExport}, {"as", Tok::KwAs},         {"this", Tok::KwThis},
      {"private", Tok::KwPrivate}, {"global", Tok::KwGlobal},
  };
  return k;
}

class Lexer {
 public:
  Lexer(std::string_view src, Pos start, TimeBound& time)
      : s_(src), time_(time), line_(start.line), col_(start.col) {}

  std::vector<Token> run() {
    std::vector<Token> out;
    for (;;) {
      skip_space();
      Token t;
      t.pos = {line_, col_};
      if (i_ >= s_.size()) {
        out.push_back(std::move(t));
        return out;
      }
      lex_one(t);
      out.push_back(std::move(t));
    }
  }

 private:
  [[noreturn]] void fail(const std::string& msg, Pos p) {
    throw SyntaxError(with_pos("Syntax error: " + msg, p));
  }

  char peek(std::size_t k = 0) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }

  void advance() {
    time_.step({line_, col_});
    char c = s_[i_++];
    if (c == '\n') {
      ++line_;
      col_ = 1;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      // a continuation byte of UTF-8 does not start a new character
      if (i_ < s_.size() && (static_cast<unsigned char>(s_[i_]) & 0xC0) == 0x80) {
        ++col_;
        while (i_ < s_.size() && (static_cast<unsigned char>(s_[i_]) & 0xC0) == 0x80) ++i_;
      } else {
        ++col_;
      }
    }
  }

  void skip_space() {
    for (;;) {
      char c = peek();
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        advance();
      } else if (c == '/' && peek(1) == '/') {
        while (i_ < s_.size() && peek() != '\n') advance();
      } else if (c == '/' && peek(1) == '*') {
        Pos p{line_, col_};
        advance();
        advance();
        int depth = 1;
        while (depth > 0) {
          if (i_ >= s_.size()) fail("Unterminated block comment", p);
          if (peek() == '/' && peek(1) == '*') {
            advance(); advance(); ++depth;
          } else if (peek() == '*' && peek(1) == '/') {
            advance(); advance(); --depth;
          } else {
            advance();
          }
        }
      } else if (c == '#' && peek(1) == '!' && i_ == 0) {
        while (i_ < s_.size() && peek() != '\n') advance();
      } else {
        return;
      }
    }
  }

  static bool ident_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  }
  static bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

  void lex_one(Token& t) {
    char c = peek();
    if (c >= '0' && c <= '9') return lex_number(t);
    if (ident_start(c)) {
      std::size_t b = i_;
      while (ident_char(peek())) advance();
      t.text = std::string(s_.substr(b, i_ - b));
      auto it = keywords().find(t.text);
      t.kind = it == keywords().end() ? Tok::Ident : it->second;
      return;
    }
    if (c == '"') return lex_string(t);
    if (c == '#' && (peek(1) == '"' || peek(1) == '#')) return lex_raw_string(t);
    if (c == '`') return lex_backtick(t);
    if (c == '\'') return lex_char(t);
    struct P {
      const char* s;
      Tok k;
    };
    // longest first
    static const P puncts[] = {
        {"**=", Tok::PowEq}, {"<<=", Tok::ShlEq}, {">>=", Tok::ShrEq}, {"..=", Tok::DotDotEq},
        {"?\?=", Tok::QQEq},  {"#{", Tok::MapStart}, {"::", Tok::DColon}, {"=>", Tok::Arrow},
        {"?.", Tok::QDot},   {"?[", Tok::QBracket}, {"..", Tok::DotDot}, {"??", Tok::QQ},
        {"**", Tok::Pow},    {"<<", Tok::Shl},   {">>", Tok::Shr},   {"&&", Tok::AndAnd},
        {"||", Tok::OrOr},   {"==", Tok::Eq},    {"!=", Tok::Ne},    {"<=", Tok::Le},
        {">=", Tok::Ge},     {"+=", Tok::PlusEq}, {"-=", Tok::MinusEq}, {"*=", Tok::StarEq},
        {"/=", Tok::SlashEq}, {"%=", Tok::PercentEq}, {"&=", Tok::AmpEq}, {"|=", Tok::PipeEq},
        {"^=", Tok::CaretEq}, {"(", Tok::LParen}, {")", Tok::RParen}, {"{", Tok::LBrace},
        {"}", Tok::RBrace},  {"[", Tok::LBracket}, {"]", Tok::RBracket}, {",", Tok::Comma},
        {";", Tok::Semi},    {":", Tok::Colon},  {".", Tok::Dot},    {"?", Tok::Question},
        {"+", Tok::Plus},    {"-", Tok::Minus},  {"*", Tok::Star},   {"/", Tok::Slash},
        {"%", Tok::Percent}, {"&", Tok::Amp},    {"|", Tok::Pipe},   {"^", Tok::Caret},
        {"!", Tok::Bang},    {"<", Tok::Lt},     {">", Tok::Gt},     {"=", Tok::Assign},
    };
    if (c == '!' && peek(1) == 'i' && peek(2) == 'n' && !ident_char(peek(3))) {
      advance();
      advance();
      advance();
      t.kind = Tok::NotIn;
      return;
    }
    for (const auto& p : puncts) {
      std::string_view ps(p.s);
      if (s_.substr(i_, ps.size()) == ps) {
        for (std::size_t k = 0; k < ps.size(); ++k) advance();
        t.kind = p.k;
        return;
      }
    }
    std::string bad;
    auto chars = utf8_chars(s_.substr(i_, 4));
    append_utf8(bad, chars.empty() ? U'?' : chars[0]);
    fail("Unknown character: '" + bad + "'", t.pos);
  }

  void lex_number(Token& t) {
    std::size_t b = i_;
    int radix = 10;
    if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X')) radix = 16;
    if (peek() == '0' && (peek(1) == 'o' || peek(1) == 'O')) radix = 8;
    if (peek() == '0' && (peek(1) == 'b' || peek(1) == 'B')) radix = 2;
    std::string digits;
    if (radix != 10) {
      advance();
      advance();
      while (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_') {
        if (peek() != '_') digits += peek();
        advance();
      }
      std::uint64_t v = 0;
      auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v, radix);
      // all 64 bits are the integer's: 0xffffffffffffffff is -1
      if (digits.empty() || res.ec != std::errc() || res.ptr != digits.data() + digits.size()) {
        fail("Invalid number: " + std::string(s_.substr(b, i_ - b)), t.pos);
      }
      t.kind = Tok::Int;
      t.ival = static_cast<std::int64_t>(v);
      return;
    }
    bool is_float = false;
    auto take_digits = [&] {
      while ((peek() >= '0' && peek() <= '9') || peek() == '_') {
        if (peek() != '_') digits += peek();
        advance();
      }
    };
    take_digits();
    if (peek() == '.' && peek(1) >= '0' && peek(1) <= '9') {
      is_float = true;
      digits += '.';
      advance();
      take_digits();
    } else if (peek() == '.' && peek(1) != '.' && peek(1) != '_' && !ident_start(peek(1)) &&
               !(static_cast<unsigned char>(peek(1)) & 0x80)) {
      // `1.` ends a float; `1..2` is a range and `1.abs()` a method call
      is_float = true;
      advance();
    }
    if ((peek() == 'e' || peek() == 'E') &&
        ((peek(1) >= '0' && peek(1) <= '9') ||
         ((peek(1) == '-' || peek(1) == '+') && peek(2) >= '0' && peek(2) <= '9'))) {
      is_float = true;
      digits += 'e';
      advance();
      if (peek() == '-' || peek() == '+') {
        digits += peek();
        advance();
      }
      take_digits();
    }
    if (ident_start(peek())) {
      while (ident_char(peek())) advance();
      fail("Invalid number: " + std::string(s_.substr(b, i_ - b)), t.pos);
    }
    if (is_float) {
      t.kind = Tok::Float;
      t.fval = std::strtod(digits.c_str(), nullptr);
      return;
    }
    std::int64_t v = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (res.ec != std::errc()) fail("Invalid number: " + std::string(s_.substr(b, i_ - b)), t.pos);
    t.kind = Tok::Int;
    t.ival = v;
  }

  // One escape after a backslash; appends the decoded character.
  void lex_escape(std::string& out, Pos start) {
    Pos p{line_, col_};
    advance();  // the backslash
    if (i_ >= s_.size()) fail("Unterminated string", start);
    char c = peek();
    auto hex = [&](int n) {
      std::uint32_t v = 0;
      for (int k = 0; k < n; ++k) {
        char h = peek();
        int d = (h >= '0' && h <= '9') ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
        if (d < 0) fail("Invalid escape sequence", p);
        v = v * 16 + static_cast<std::uint32_t>(d);
        advance();
      }
      return v;
    };
    switch (c) {
      case 'n': out += '\n'; advance(); return;
      case 't': out += '\t'; advance(); return;
      case 'r': out += '\r'; advance(); return;
      case '0': out += '\0'; advance(); return;
      case '\\': out += '\\'; advance(); return;
      case '"': out += '"'; advance(); return;
      case '\'': out += '\''; advance(); return;
      case '`': out += '`'; advance(); return;
      case '$': out += '$'; advance(); return;
      case '\r':
      case '\n':
        // a line continuation: the line break vanishes, and so do the next line's leading blanks
        // up to the column of the opening quote, which lets the text line up with it
        if (c == '\r' && peek(1) != '\n') fail("Invalid escape sequence", p);
        if (c == '\r') advance();
        advance();
        while ((peek() == ' ' || peek() == '\t') && col_ <= start.col) advance();
        return;
      case 'x': {
        advance();
        auto v = hex(2);
        append_utf8(out, v);
        return;
      }
      case 'u': {
        advance();
        std::uint32_t v = 0;
        if (peek() == '{') {
          advance();
          int n = 0;
          while (peek() != '}') {
            if (++n > 6) fail("Invalid escape sequence", p);
            v = v * 16 + hex(1);
          }
          advance();
          if (n == 0) fail("Invalid escape sequence", p);
        } else {
          v = hex(4);
        }
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) fail("Invalid escape sequence", p);
        append_utf8(out, v);
        return;
      }
      case 'U': {
        advance();
        auto v = hex(8);
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) fail("Invalid escape sequence", p);
        append_utf8(out, v);
        return;
      }
      default: fail("Invalid escape sequence", p);
    }
  }

  void lex_string(Token& t) {
    advance();
    std::string out;
    for (;;) {
      if (i_ >= s_.size() || peek() == '\n') fail("Unterminated string", t.pos);
      char c = peek();
      if (c == '"') {
        advance();
        // a doubled quote stands for one quote
        if (peek() == '"') {
          out += '"';
          advance();
          continue;
        }
        break;
      }
      if (c == '\\') {
        lex_escape(out, t.pos);
        continue;
      }
      std::size_t b = i_;
      advance();
      out.append(s_.substr(b, i_ - b));
    }
    t.kind = Tok::Str;
    t.text = std::move(out);
  }

  // #"…"#, ##"…"## and so on: the text as written, up to a quote and as many hashes.
  void lex_raw_string(Token& t) {
    std::size_t hashes = 0;
    while (peek(hashes) == '#') ++hashes;
    if (peek(hashes) != '"') fail("Unknown character: '#'", t.pos);
    for (std::size_t k = 0; k <= hashes; ++k) advance();
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) fail("Unterminated string", t.pos);
      if (peek() == '"') {
        std::size_t n = 0;
        while (n < hashes && peek(1 + n) == '#') ++n;
        if (n == hashes) {
          for (std::size_t k = 0; k <= hashes; ++k) advance();
          break;
        }
      }
      std::size_t b = i_;
      advance();
      out.append(s_.substr(b, i_ - b));
    }
    t.kind = Tok::Str;
    t.text = std::move(out);
  }

  static void add_part(Token& t, InterpPart part) {
    if (!t.parts) t.parts = std::make_unique<std::vector<InterpPart>>();
    t.parts->push_back(std::move(part));
  }

  void lex_backtick(Token& t) {
    // strings nested through `${}` are lexed recursively: bound them like nested expressions
    if (++backtick_depth_ > 32) throw SyntaxError(with_pos("Expression exceeds maximum complexity", t.pos));
    struct Leave {
      int& d;
      ~Leave() { --d; }
    } leave{backtick_depth_};
    advance();
    std::string lit;
    // a back-tick that ends its line starts the text on the next line
    if (peek() == '\n') {
      advance();
    } else if (peek() == '\r' && peek(1) == '\n') {
      advance();
      advance();
    }
    for (;;) {
      if (i_ >= s_.size()) fail("Unterminated string", t.pos);
      char c = peek();
      if (c == '`') {
        advance();
        // a doubled back-tick stands for one back-tick
        if (peek() == '`') {
          lit += '`';
          advance();
          continue;
        }
        break;
      }
      // nothing else is escaped here: only `\${` stands for the text "${" itself, so that a
      // script can write "${" without starting an interpolation; a lone `\$` stays as written
      if (c == '\\' && peek(1) == '$' && peek(2) == '{') {
        lit += "${";
        advance();
        advance();
        advance();
        continue;
      }
      if (c == '$' && peek(1) == '{') {
        advance();
        advance();
        if (!lit.empty()) add_part(t, {false, std::move(lit), {}});
        lit.clear();
        Pos ep{line_, col_};
        std::size_t b = i_;
        int depth = 1;
        while (depth > 0) {
          if (i_ >= s_.size()) fail("Unterminated string", t.pos);
          char d = peek();
          if (d == '{') ++depth;
          if (d == '}') --depth;
          if (d == '"' || d == '`') {
            Token skip;
            skip.pos = {line_, col_};
            if (d == '"') lex_string(skip); else lex_backtick(skip);
            continue;
          }
          if (depth > 0) advance();
        }
        add_part(t, {true, std::string(s_.substr(b, i_ - b)), ep});
        advance();  // the closing brace
        continue;
      }
      std::size_t b = i_;
      advance();
      lit.append(s_.substr(b, i_ - b));
    }
    if (!lit.empty() || !t.parts) add_part(t, {false, std::move(lit), {}});
    t.kind = Tok::Interp;
  }

  void lex_char(Token& t) {
    advance();
    std::string out;
    if (peek() == '\\') {
      lex_escape(out, t.pos);
    } else {
      if (i_ >= s_.size() || peek() == '\'' || peek() == '\n') fail("Invalid character literal", t.pos);
      std::size_t b = i_;
      advance();
      out.append(s_.substr(b, i_ - b));
    }
    if (peek() != '\'') fail("Invalid character literal", t.pos);
    advance();
    auto chars = utf8_chars(out);
    if (chars.size() != 1) fail("Invalid character literal", t.pos);
    t.kind = Tok::Char;
    t.cval = chars[0];
  }

  std::string_view s_;
  TimeBound& time_;
  std::size_t i_ = 0;
  int backtick_depth_ = 0;
  int line_;
  int col_;
};

}  // namespace

std::vector<Token> tokenize(std::string_view src, Pos start, TimeBound& time) {
  return Lexer(src, start, time).run();
}

std::string_view token_text(Tok t) {
  switch (t) {
    case Tok::End: return "end of script";
    case Tok::LParen: return "(";
    case Tok::RParen: return ")";
    case Tok::LBrace: return "{";
    case Tok::RBrace: return "}";
    case Tok::LBracket: return "[";
    case Tok::RBracket: return "]";
    case Tok::MapStart: return "#{";
    case Tok::Comma: return ",";
    case Tok::Semi: return ";";
    case Tok::Colon: return ":";
    case Tok::DColon: return "::";
    case Tok::Dot: return ".";
    case Tok::Arrow: return "=>";
    case Tok::Assign: return "=";
    case Tok::Pipe: return "|";
    case Tok::KwIn: return "in";
    case Tok::KwAs: return "as";
    case Tok::KwCatch: return "catch";
    default: return "token";
  }
}

}  // namespace kalvex::script
