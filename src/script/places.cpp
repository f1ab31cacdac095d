// Places: the storage a variable, an index or a property names. Reading by index (`a[i]`, the
// characters of a string, the bits of an integer) and assignment (`=`, `op=`, `??=`) to them.
#include <algorithm>

#include "script/eval.hpp"

namespace kalvex::script {

// ---- places: storage that an assignment or a changing method writes to ----------------------

namespace {

[[noreturn]] void no_indexer(const Value& container, const Value& key, Pos pos) {
  raise({ErrorKind::IndexingType},
        "Indexer unavailable: " + std::string(type_name(container)) + "[" +
            std::string(type_name(key)) + "]",
        pos);
}

std::int64_t array_index(std::int64_t i, std::size_t n, Pos pos) {
  std::int64_t len = static_cast<std::int64_t>(n);
  std::int64_t k = i < 0 ? i + len : i;
  if (k < 0 || k >= len) raise_array_bounds(i, n, pos);
  return k;
}

std::string key_text(const Value& k, Pos pos, const Value& container) {
  if (k.is(Type::String)) return k.str();
  if (k.is(Type::Char)) {
    std::string s;
    append_utf8(s, k.as_char());
    return s;
  }
  no_indexer(container, k, pos);
}

Value* index_place(Interp& in, Value& c, const Value& key, Pos pos) {
  if (c.is(Type::Array) && key.is(Type::Int)) {
    auto& a = c.arr_mut();
    return &a[static_cast<std::size_t>(array_index(key.as_int(), a.size(), pos))];
  }
  if (c.is(Type::Map)) {
    std::string k = key_text(key, pos, c);
    auto& m = c.map_mut();
    auto it = m.find(k);
    if (it == m.end()) {
      it = m.emplace(std::move(k), Value()).first;
      in.check_map(m, pos);
    }
    return &it->second;
  }
  return nullptr;
}
}  // namespace

// A variable of the caller of a `name!(…)` call, the innermost of that name.
Value* caller_variable(Frame& f, const std::string& name) {
  const int slot = f.caller->vars->slot_of(name);
  return slot < 0 ? nullptr : &f.caller->frame->slots[slot];
}

Value* place(Interp& in, const Expr* e, Frame& f, bool write, Value* scratch) {
  switch (e->kind) {
    case NodeKind::Var: {
      auto v = static_cast<const VarGet*>(e);
      if (write && v->is_const)
        raise({ErrorKind::AssignmentToConstant}, "Cannot modify constant: " + v->name, e->pos);
      return &f.slots[v->slot].deref_mut();
    }
    case NodeKind::This:
      if (f.this_ptr == nullptr) raise({ErrorKind::UnboundThis}, "'this' is not bound", e->pos);
      return &f.this_ptr->deref_mut();
    case NodeKind::Index: {
      auto ix = static_cast<const Index*>(e);
      Value key = ix->idx->eval(in, f);
      if (in.ctrl != Ctrl::None) return nullptr;
      Value* c = place(in, ix->obj.get(), f, write, scratch);
      if (c == nullptr) return nullptr;
      Value* p = index_place(in, *c, key.deref(), e->pos);
      if (p == nullptr && scratch != nullptr && !c->is(Type::Array) && !c->is(Type::Map)) {
        *scratch = index_get(in, *c, key.deref(), e->pos);
        return scratch;
      }
      if (p == nullptr) no_indexer(*c, key, e->pos);
      return p;
    }
    case NodeKind::Prop: {
      auto pr = static_cast<const Prop*>(e);
      Value* c = place(in, pr->obj.get(), f, write, scratch);
      if (c == nullptr) return nullptr;
      if (!c->is(Type::Map))
        raise({ErrorKind::PropertyNotFound, pr->name}, "Property not found: " + pr->name, e->pos);
      auto& m = c->map_mut();
      auto it = m.find(pr->name);
      if (it == m.end()) {
        it = m.emplace(pr->name, Value()).first;
        in.check_map(m, e->pos);
      }
      return &it->second;
    }
    case NodeKind::Missing: {
      const std::string& name = static_cast<const VarMissing*>(e)->name;
      if (f.caller != nullptr) {
        if (Value* v = caller_variable(f, name)) return &v->deref_mut();
      }
      raise({ErrorKind::VariableNotFound, name}, "Variable not found: " + name, e->pos);
    }
    case NodeKind::Other:
    case NodeKind::Lit:
      break;
  }
  return nullptr;
}

bool is_path(const Expr* e) {
  switch (e->kind) {
    case NodeKind::Var:
    case NodeKind::This: return true;
    case NodeKind::Index: return is_path(static_cast<const Index*>(e)->obj.get());
    case NodeKind::Prop: return is_path(static_cast<const Prop*>(e)->obj.get());
    default: return false;
  }
}

namespace {

// `x op= v` in place; strings and arrays grow without a copy when they are not shared.
void apply_op(Interp& in, Value& target, Op op, Value v, Pos pos) {
  if (op == Op::Add) {
    if (target.is(Type::String) && !v.is(Type::Unit)) {
      std::string& s = target.str_mut();
      if (v.is(Type::String)) {
        charge_work(v.str().size());
        if (s.size() + v.str().size() > in.limits.max_string_bytes) raise("Length of string too large", pos, false);
        s += v.str();
      } else {
        if (v.is(Type::Blob) && s.size() + v.bytes().size() > in.limits.max_string_bytes) {
          raise("Length of string too large", pos, false);
        }
        s += concat_text(v, in.limits.max_string_bytes);
      }
      in.check_string(s, pos);
      return;
    }
    if (target.is(Type::Array)) {
      if (v.is(Type::Array) && target.arr().size() + v.arr().size() > in.limits.max_array_size) {
        raise("Size of array too large", pos, false);  // before the memory for it is taken
      }
      Array& a = target.arr_mut();
      if (v.is(Type::Array)) {
        charge_work(v.arr().size());
        if (v.heap() == target.heap()) {
          Array copy = a;
          a.insert(a.end(), copy.begin(), copy.end());
        } else {
          a.insert(a.end(), v.arr().begin(), v.arr().end());
        }
      } else {
        a.push_back(std::move(v));
      }
      in.check_array(a, pos);
      return;
    }
  }
  if (op == Op::Add && target.is(Type::Blob) && (v.is(Type::String) || v.is(Type::Char))) {
    // the UTF-8 bytes of a text or a character added at the end
    std::string text;
    if (v.is(Type::Char)) append_utf8(text, v.as_char());
    const std::string& t = v.is(Type::String) ? v.str() : text;
    if (target.bytes().size() + t.size() > in.limits.max_string_bytes)
      raise("Size of BLOB too large", pos, false);
    charge_work(t.size());
    auto& b = target.bytes_mut();
    b.insert(b.end(), t.begin(), t.end());
    return;
  }
  if (op == Op::Add && target.is(Type::Blob) && (v.is(Type::Int) || v.is(Type::Blob))) {
    // a byte, or another blob, added at the end
    auto& b = target.bytes_mut();
    if (v.is(Type::Int)) {
      b.push_back(static_cast<std::uint8_t>(v.as_int()));
    } else if (v.heap() == target.heap()) {
      std::vector<std::uint8_t> copy = b;
      b.insert(b.end(), copy.begin(), copy.end());
    } else {
      charge_work(v.bytes().size());
      b.insert(b.end(), v.bytes().begin(), v.bytes().end());
    }
    if (b.size() > in.limits.max_string_bytes) raise("Size of BLOB too large", pos, false);
    return;
  }
  target = binop(in, op, target, v, pos);
}

std::int64_t bit_index(std::int64_t i, Pos pos) {
  std::int64_t k = i < 0 ? i + 64 : i;
  if (k < 0 || k >= 64) raise_bit_bounds(i, pos);
  return k;
}

// Bits [lo, hi) of a bit-field range.
// Both ends must lie within the 64 bits (an exclusive end may be 64); the start counts from the
// lowest bit, while a negative end counts from the top.
std::pair<std::int64_t, std::int64_t> bit_range(const RangeObj& r, Pos pos) {
  if (r.start < 0) raise_bit_bounds(r.start, pos);
  std::int64_t lo = bit_index(r.start, pos);
  Wide hi = static_cast<Wide>(r.end) + (r.inclusive ? 1 : 0);
  if (r.end < 0) hi += 64;
  if (hi < 0 || hi > 64) raise_bit_bounds(r.end, pos);
  hi = std::max<Wide>(hi, lo);
  return {lo, static_cast<std::int64_t>(hi)};
}

std::uint64_t low_mask(std::int64_t n) { return n >= 64 ? ~0ull : ((1ull << n) - 1); }

}  // namespace

std::pair<std::size_t, std::size_t> char_range_bytes(const std::string& s, const RangeObj& r,
                                                     bool end_from_back) {
  const Wide from = std::max<Wide>(r.start, 0);
  Wide end = static_cast<Wide>(r.end) + (r.inclusive ? 1 : 0);
  if (end_from_back && r.end < 0) end += static_cast<Wide>(utf8_length(s));
  // an empty selection sits where the range starts, which is where an assignment inserts
  const Wide to = std::max<Wide>(end, from);
  std::size_t b = s.size(), e = s.size();
  Wide count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (count == from) b = i;
    if (count == to) {
      e = i;
      break;
    }
    ++count;
  }
  return {b, e};
}

Value index_get(Interp& in, const Value& o, const Value& k, Pos pos) {
  switch (o.type()) {
    case Type::Array:
      if (k.is(Type::Int)) return o.arr()[static_cast<std::size_t>(array_index(k.as_int(), o.arr().size(), pos))];
      break;
    case Type::Map: {
      std::string key = key_text(k, pos, o);
      auto it = o.map_ref().find(key);
      return it == o.map_ref().end() ? Value() : it->second;
    }
    case Type::String:
      if (k.is(Type::Int)) {
        auto chars = utf8_chars(o.str());
        std::int64_t n = static_cast<std::int64_t>(chars.size());
        std::int64_t i = k.as_int() < 0 ? k.as_int() + n : k.as_int();
        if (i < 0 || i >= n) raise_string_bounds(k.as_int(), chars.size(), pos);
        return Value::character(chars[static_cast<std::size_t>(i)]);
      }
      if (k.is(Type::Range)) {
        auto [b, e] = char_range_bytes(o.str(), range_of(k), true);
        return Value::string(o.str().substr(b, e - b));
      }
      break;
    case Type::Int:
      if (k.is(Type::Int)) return Value::boolean((o.as_int() >> bit_index(k.as_int(), pos)) & 1);
      if (k.is(Type::Range)) {
        auto [lo, hi] = bit_range(range_of(k), pos);
        auto u = static_cast<std::uint64_t>(o.as_int());
        return Value::integer(static_cast<std::int64_t>((u >> lo) & low_mask(hi - lo)));
      }
      break;
    case Type::Blob:
      if (k.is(Type::Int)) return Value::integer(o.bytes()[static_cast<std::size_t>(array_index(k.as_int(), o.bytes().size(), pos))]);
      break;
    default: break;
  }
  (void)in;
  no_indexer(o, k, pos);
}

namespace {
void index_set(Interp& in, Value& c, const Value& key, Value v, const Assign& a) {
  Pos pos = a.pos;
  auto combine = [&](const Value& old) -> Value {
    if (a.coalesce) return old.is_unit() ? v : old;
    if (!a.has_op) return v;
    return binop(in, a.op, old, v, pos);
  };
  if (c.is(Type::Int)) {
    auto u = static_cast<std::uint64_t>(c.as_int());
    if (key.is(Type::Int)) {
      auto bit = bit_index(key.as_int(), pos);
      Value nv = combine(Value::boolean((u >> bit) & 1));
      bool on = nv.is(Type::Bool) ? nv.as_bool() : nv.is(Type::Int) ? nv.as_int() != 0 : false;
      if (!nv.is(Type::Bool) && !nv.is(Type::Int)) raise_mismatch(nv, "bool", pos);
      u = on ? (u | (1ull << bit)) : (u & ~(1ull << bit));
      c = Value::integer(static_cast<std::int64_t>(u));
      return;
    }
    if (key.is(Type::Range)) {
      auto [lo, hi] = bit_range(range_of(key), pos);
      auto mask = low_mask(hi - lo);
      Value nv = combine(Value::integer(static_cast<std::int64_t>((u >> lo) & mask)));
      if (!nv.is(Type::Int)) raise_mismatch(nv, "i64", pos);
      u = (u & ~(mask << lo)) | ((static_cast<std::uint64_t>(nv.as_int()) & mask) << lo);
      c = Value::integer(static_cast<std::int64_t>(u));
      return;
    }
  }
  if (c.is(Type::String) && key.is(Type::Int)) {
    auto chars = utf8_chars(c.str());
    std::int64_t n = static_cast<std::int64_t>(chars.size());
    std::int64_t i = key.as_int() < 0 ? key.as_int() + n : key.as_int();
    if (i < 0 || i >= n) raise_string_bounds(key.as_int(), chars.size(), pos);
    Value nv = combine(Value::character(chars[static_cast<std::size_t>(i)]));
    if (!nv.is(Type::Char)) raise_mismatch(nv, "char", pos);
    chars[static_cast<std::size_t>(i)] = nv.as_char();
    std::string s;
    for (char32_t ch : chars) append_utf8(s, ch);
    c = Value::string(std::move(s));
    return;
  }
  if (c.is(Type::String) && key.is(Type::Range)) {
    // the selected characters give way to the text, which may be longer or shorter
    auto [b, e] = char_range_bytes(c.str(), range_of(key), true);
    Value nv = combine(Value::string(c.str().substr(b, e - b)));
    if (!nv.is(Type::String)) raise_mismatch(nv, "string", pos);
    if (c.str().size() - (e - b) + nv.str().size() > in.limits.max_string_bytes) {
      raise("Length of string too large", pos, false);
    }
    c.str_mut().replace(b, e - b, nv.str());
    return;
  }
  if (c.is(Type::Blob) && key.is(Type::Int)) {
    auto& b = c.bytes_mut();
    auto i = static_cast<std::size_t>(array_index(key.as_int(), b.size(), pos));
    Value nv = combine(Value::integer(b[i]));
    if (!nv.is(Type::Int)) raise_mismatch(nv, "i64", pos);
    b[i] = static_cast<std::uint8_t>(nv.as_int());
    return;
  }
  Value* p = index_place(in, c, key, pos);
  if (p == nullptr) no_indexer(c, key, pos);
  if (a.coalesce) {
    if (p->is_unit()) *p = std::move(v);
  } else if (a.has_op) {
    apply_op(in, *p, a.op, std::move(v), pos);
  } else {
    *p = std::move(v);
  }
}
}  // namespace

Value Assign::eval(Interp& in, Frame& f) const {
  Value v = value->eval(in, f);
  KX_CHECK(in);
  if (target->kind == NodeKind::Index) {
    auto ix = static_cast<const Index*>(target.get());
    Value key = ix->idx->eval(in, f);
    KX_CHECK(in);
    Value* c = place(in, ix->obj.get(), f, true);
    KX_CHECK(in);
    index_set(in, *c, key, std::move(v), *this);
    return Value();
  }
  Value* p = place(in, target.get(), f, true);
  KX_CHECK(in);
  if (coalesce) {
    if (p->is_unit()) *p = std::move(v);
  } else if (has_op) {
    apply_op(in, *p, op, std::move(v), pos);
  } else {
    *p = std::move(v);
  }
  return Value();
}

}  // namespace kalvex::script
