#pragma once
// Turns script text into tokens with their line and character position.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kalvex::script {

struct Pos {
  int line = 0;
  int col = 0;
};

// A compile-time failure: the message is complete, position included. `text` holds all of it,
// where what() ends at a NUL that the message quotes.
struct SyntaxError : std::runtime_error {
  explicit SyntaxError(const std::string& message) : std::runtime_error(message), text(message) {}
  std::string text;
};

std::string with_pos(std::string msg, Pos pos);

enum class Tok : std::uint8_t {
  End,
  Int,
  Float,
  Str,      // "..." (text holds the decoded value)
  Interp,   // `...` with ${} parts (parts hold alternating literal text and expression source)
  Char,
  Ident,
  // punctuation
  LParen, RParen, LBrace, RBrace, LBracket, RBracket, MapStart,  // #{
  Comma, Semi, Colon, DColon, Dot, QDot, QBracket, Arrow,  // => 
  DotDot, DotDotEq, Question, QQ,
  Plus, Minus, Star, Slash, Percent, Pow, Shl, Shr, Amp, Pipe, Caret, Bang,
  AndAnd, OrOr, Eq, Ne, Lt, Le, Gt, Ge,
  Assign, PlusEq, MinusEq, StarEq, SlashEq, PercentEq, PowEq, ShlEq, ShrEq, AmpEq, PipeEq,
  CaretEq, QQEq, NotIn,
  // keywords
  KwLet, KwConst, KwIf, KwElse, KwWhile, KwLoop, KwDo, KwUntil, KwFor, KwIn, KwBreak,
  KwContinue, KwReturn, KwThrow, KwTry, KwCatch, KwSwitch, KwFn, KwTrue, KwFalse, KwImport,
  KwExport, KwAs, KwThis, KwPrivate, KwGlobal,
};

struct InterpPart {
  bool is_expr = false;
  std::string text;
  Pos pos;  // where an expression part starts
};

// A script holds several tokens for every line, all of them kept until it is compiled: kept small.
struct Token {
  Pos pos;
  Tok kind = Tok::End;
  union {  // the literal's value, as its kind says
    std::int64_t ival = 0;
    double fval;
    char32_t cval;
  };
  std::string text;
  std::unique_ptr<std::vector<InterpPart>> parts;  // of an Interp token only
};

class TimeBound;
// `time` is stepped once for every character read.
std::vector<Token> tokenize(std::string_view src, Pos start, TimeBound& time);
std::string_view token_text(Tok t);

}  // namespace kalvex::script
