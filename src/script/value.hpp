#pragma once
// Script values: small tagged cells (16 bytes). Heap payloads are reference-counted without
// atomics (a script runs on one thread) and copied only when a shared payload is about to be
// changed, so handing a large array to a function or a variable costs one increment.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kalvex::script {

enum class Type : std::uint8_t {
  Unit,
  Bool,
  Int,
  Float,
  Char,
  Timestamp,  // a point in time (nanoseconds of the steady clock)
  String,
  Array,
  Map,
  Blob,
  Range,
  FnPtr,
  Module,
  Shared,  // a variable captured by a closure: reads and writes go through to the cell
};

struct HeapObj {
  union {
    std::uint32_t rc = 1;
    HeapObj* next_dead;  // once rc is 0: the next object waiting to be freed
  };
  virtual ~HeapObj() = default;
};

class Value;
using Array = std::vector<Value>;
using Map = std::map<std::string, Value, std::less<>>;

class Value {
 public:
  Value() noexcept : type_(Type::Unit) { u_.i = 0; }
  static Value boolean(bool b) noexcept { Value v; v.type_ = Type::Bool; v.u_.b = b; return v; }
  static Value integer(std::int64_t i) noexcept { Value v; v.type_ = Type::Int; v.u_.i = i; return v; }
  static Value floating(double f) noexcept { Value v; v.type_ = Type::Float; v.u_.f = f; return v; }
  static Value character(char32_t c) noexcept { Value v; v.type_ = Type::Char; v.u_.c = c; return v; }
  static Value timestamp(std::int64_t ns) noexcept { Value v; v.type_ = Type::Timestamp; v.u_.i = ns; return v; }
  static Value string(std::string s);
  static Value array(Array a = {});
  static Value map(Map m = {});
  static Value blob(std::vector<std::uint8_t> b = {});
  static Value range(std::int64_t start, std::int64_t end, bool inclusive);
  // Takes ownership of a freshly made heap object of the given type.
  static Value adopt(Type t, HeapObj* p) noexcept { Value v; v.type_ = t; v.u_.p = p; return v; }

  Value(const Value& o) noexcept : type_(o.type_), u_(o.u_) {
    if (is_heap()) ++u_.p->rc;
  }
  Value(Value&& o) noexcept : type_(o.type_), u_(o.u_) { o.type_ = Type::Unit; }
  Value& operator=(const Value& o) noexcept {
    if (this != &o) {
      if (o.is_heap()) ++o.u_.p->rc;
      release();
      type_ = o.type_;
      u_ = o.u_;
    }
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      release();
      type_ = o.type_;
      u_ = o.u_;
      o.type_ = Type::Unit;
    }
    return *this;
  }
  ~Value() { release(); }

  Type type() const noexcept { return type_; }
  bool is(Type t) const noexcept { return type_ == t; }
  bool is_heap() const noexcept { return type_ >= Type::String; }
  bool is_unit() const noexcept { return type_ == Type::Unit; }

  bool as_bool() const noexcept { return u_.b; }
  std::int64_t as_int() const noexcept { return u_.i; }
  double as_float() const noexcept { return u_.f; }
  char32_t as_char() const noexcept { return u_.c; }
  HeapObj* heap() const noexcept { return u_.p; }
  bool unique() const noexcept { return !is_heap() || u_.p->rc == 1; }

  // Payload access; the mutable forms first make the payload this value's own.
  const std::string& str() const;
  const Array& arr() const;
  const Map& map_ref() const;
  const std::vector<std::uint8_t>& bytes() const;
  std::string& str_mut();
  Array& arr_mut();
  Map& map_mut();
  std::vector<std::uint8_t>& bytes_mut();

  // For a Shared cell: the cell's value.
  Value& cell() const;
  // The value itself, or what a Shared cell holds.
  const Value& deref() const { return type_ == Type::Shared ? cell() : *this; }
  Value& deref_mut() { return type_ == Type::Shared ? cell() : *this; }

 private:
  void release() noexcept {
    if (is_heap() && --u_.p->rc == 0) destroy(u_.p);
  }
  // Frees without recursion, so a deeply nested array cannot exhaust the stack.
  static void destroy(HeapObj* p) noexcept;
  void make_unique();

  Type type_;
  union {
    bool b;
    std::int64_t i;
    double f;
    char32_t c;
    HeapObj* p;
  } u_;
};

struct StrObj : HeapObj {
  std::string s;
};
struct ArrObj : HeapObj {
  Array v;
};
struct MapObj : HeapObj {
  Map m;
};
struct BlobObj : HeapObj {
  std::vector<std::uint8_t> b;
};
struct RangeObj : HeapObj {
  std::int64_t start = 0, end = 0;
  bool inclusive = false;
  std::int64_t step = 1;  // only `range(from, to, step)` sets another
  // `range(from, to, step)` of floats: iterated from `fstart` by `fstep` while short of `fend`
  bool floating = false;
  double fstart = 0, fend = 0, fstep = 1;
};
struct SharedObj : HeapObj {
  Value v;
};

struct FnDef;
struct Module;
struct Program;
struct FnObj : HeapObj {
  std::string name;
  const FnDef* def = nullptr;            // a closure's body
  const Program* program = nullptr;      // where a name is looked up when called
  std::shared_ptr<const void> keep;      // keeps the tree that owns `def` alive
  std::vector<Value> captured;           // Shared cells, in the closure's capture order
  std::vector<Value> curried;
};
struct ModObj : HeapObj {
  std::shared_ptr<Module> mod;
};

inline const RangeObj& range_of(const Value& v) { return *static_cast<RangeObj*>(v.heap()); }
inline const FnObj& fn_of(const Value& v) { return *static_cast<FnObj*>(v.heap()); }

// Makes a Shared cell holding `v` (used when a closure captures a variable).
Value make_shared_cell(Value v);

// The script-visible type name (type_of and error texts).
std::string_view type_name(const Value& v);
// Text as `to_string` / `print` / interpolation give it; a text that would pass `max_bytes`
// is refused ("Length of string too large") as it is being built.
std::string to_display(const Value& v, std::size_t max_bytes = SIZE_MAX);
// Text as `debug` gives it (strings quoted).
std::string to_debug(const Value& v, std::size_t max_bytes = SIZE_MAX);
// Equality as `==` gives it: numbers across int/float, otherwise same type and content.
bool values_equal(const Value& a, const Value& b);
// The first two characters of a string, or a character and zero: a character equals and orders
// against a string by these.
std::array<char32_t, 2> leading_chars(const Value& v);
// Number of characters of UTF-8 text.
std::size_t utf8_length(std::string_view s);
void append_utf8(std::string& out, char32_t c);
// Decodes text into characters (each maximal ill-formed subsequence becomes one U+FFFD, as
// decode_utf8_lossy counts them).
std::vector<char32_t> utf8_chars(std::string_view s);
// Float text as the language's display writes it (to_string, print, interpolation, `+` on a
// string, thrown values): "0.0" for zero, an exponent above 1e13 or below 1e-13 in magnitude
// ("1e14", "-2.5e-20"), else plain decimal with ".0" when it has no fraction ("100000.0").
std::string float_text(double f);
// Float text in the debug form (to_debug, inside arrays and maps, to_json): plain decimal with at
// least one fraction digit from 1e-4 up to below 1e16 ("100000000000000.0", "-0.0"), an
// exponent outside ("1e16", "5e-5").
std::string float_debug_text(double f);
// Float text in plain decimal without an added fraction ("1", "100000000000000000000"), as the
// language quotes a number in some error texts (`to_int`).
std::string float_plain_text(double f);

}  // namespace kalvex::script
