#include "script/parser.hpp"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "script/nodes.hpp"
#include "script/unicode.hpp"

namespace kalvex::script {

namespace {

struct VarRef {
  int slot;
  bool is_const;
};

// The variables of one function while it is parsed. A name is found in one step however many
// variables there are: the innermost declaration of each visible name is kept by name.
struct FnScope {
  std::shared_ptr<ScopeDecls> decls = std::make_shared<ScopeDecls>();
  int head = -1;
  // Views of the names in `decls` and `captured`, whose entries never move.
  std::unordered_map<std::string_view, int> visible;
  std::shared_ptr<ScopeDecls> captured;  // made by the first capture: most scopes capture nothing
  std::unordered_map<std::string_view, VarRef> captured_by_name;
  int nslots = 0;
  FnScope* parent = nullptr;  // only closures see an enclosing scope
  FnDef* def = nullptr;
  int loops = 0;
  std::vector<int> catch_slots;

  int declare(const std::string& name, bool is_const) {
    const int index = static_cast<int>(decls->size());
    decls->push_back({name, nslots, is_const, head, -1});
    ScopeDecl& d = decls->back();
    auto [at, added] = visible.try_emplace(d.name, index);
    if (!added) {
      d.shadows = at->second;
      at->second = index;
    }
    head = index;
    return nslots++;
  }
  // Back to the variables visible at `mark` (a block ends).
  void leave(int mark) {
    while (head != mark) {
      const ScopeDecl& d = (*decls)[static_cast<std::size_t>(head)];
      if (d.shadows < 0) {
        visible.erase(d.name);
      } else {
        visible[d.name] = d.shadows;
      }
      head = d.prev;
    }
  }
};

int precedence(Tok t) {
  switch (t) {
    case Tok::OrOr: case Tok::Pipe: case Tok::Caret: return 1;
    case Tok::AndAnd: case Tok::Amp: return 2;
    case Tok::Eq: case Tok::Ne: return 3;
    case Tok::KwIn: case Tok::NotIn: return 4;
    case Tok::Lt: case Tok::Le: case Tok::Gt: case Tok::Ge: return 5;
    case Tok::QQ: return 6;
    case Tok::DotDot: case Tok::DotDotEq: return 7;
    case Tok::Plus: case Tok::Minus: return 8;
    case Tok::Star: case Tok::Slash: case Tok::Percent: return 9;
    case Tok::Pow: return 10;
    case Tok::Shl: case Tok::Shr: return 11;
    default: return 0;
  }
}

Op binary_op(Tok t) {
  switch (t) {
    case Tok::OrOr: return Op::Or;
    case Tok::Pipe: return Op::BitOr;
    case Tok::Caret: return Op::BitXor;
    case Tok::AndAnd: return Op::And;
    case Tok::Amp: return Op::BitAnd;
    case Tok::Eq: return Op::Eq;
    case Tok::Ne: return Op::Ne;
    case Tok::KwIn: return Op::In;
    case Tok::Lt: return Op::Lt;
    case Tok::Le: return Op::Le;
    case Tok::Gt: return Op::Gt;
    case Tok::Ge: return Op::Ge;
    case Tok::QQ: return Op::Coalesce;
    case Tok::DotDot: return Op::Range;
    case Tok::DotDotEq: return Op::RangeIncl;
    case Tok::Plus: return Op::Add;
    case Tok::Minus: return Op::Sub;
    case Tok::Star: return Op::Mul;
    case Tok::Slash: return Op::Div;
    case Tok::Percent: return Op::Mod;
    case Tok::Pow: return Op::Pow;
    case Tok::Shl: return Op::Shl;
    default: return Op::Shr;
  }
}

std::optional<Op> compound_op(Tok t) {
  switch (t) {
    case Tok::PlusEq: return Op::Add;
    case Tok::MinusEq: return Op::Sub;
    case Tok::StarEq: return Op::Mul;
    case Tok::SlashEq: return Op::Div;
    case Tok::PercentEq: return Op::Mod;
    case Tok::PowEq: return Op::Pow;
    case Tok::ShlEq: return Op::Shl;
    case Tok::ShrEq: return Op::Shr;
    case Tok::AmpEq: return Op::BitAnd;
    case Tok::PipeEq: return Op::BitOr;
    case Tok::CaretEq: return Op::BitXor;
    default: return std::nullopt;
  }
}

// Two case values are the same case when the switch could not tell them apart: the same type
// and equal (so 1 and 1.0 are two cases, and 0.0 and -0.0 one).
struct CaseValueEqual {
  bool operator()(const Value* a, const Value* b) const { return a->type() == b->type() && values_equal(*a, *b); }
};
struct CaseValueHash {
  std::size_t operator()(const Value* v) const noexcept {
    const auto mix = static_cast<std::size_t>(v->type()) * 0x9E3779B97F4A7C15u;
    switch (v->type()) {
      case Type::Int: return mix ^ std::hash<std::int64_t>{}(v->as_int());
      case Type::Float: return mix ^ std::hash<double>{}(v->as_float() == 0 ? 0.0 : v->as_float());
      case Type::String: return mix ^ std::hash<std::string_view>{}(v->str());
      case Type::Char: return mix ^ std::hash<char32_t>{}(v->as_char());
      case Type::Bool: return mix ^ std::hash<bool>{}(v->as_bool());
      default: return mix;
    }
  }
};

template <class T>
std::unique_ptr<T> node(Pos pos) {
  auto n = std::make_unique<T>();
  n->pos = pos;
  return n;
}

class Parser {
 public:
  Parser(std::string_view src, Program& prog, int max_depth, TimeBound& time)
      : toks_(tokenize(src, {1, 1}, time)), prog_(prog), max_depth_(max_depth), time_(time) {}

  void parse_script(const std::vector<std::string>& scope_vars) {
    FnScope top;
    scope_ = &top;
    for (const auto& name : scope_vars) declare(name, false);
    auto body = node<Block>(cur().pos);
    while (cur().kind != Tok::End) {
      if (cur().kind == Tok::KwFn || (cur().kind == Tok::KwPrivate && peek(1).kind == Tok::KwFn)) {
        parse_fn();
        continue;
      }
      body->stmts.push_back(parse_statement(true));
    }
    prog_.body = std::move(body);
    prog_.nslots = top.nslots;
    resolve_calls();
  }

 private:
  // ---- tokens ----
  const Token& cur() const { return toks_[p_]; }
  const Token& peek(std::size_t k) const {
    return toks_[std::min(p_ + k, toks_.size() - 1)];
  }
  bool at(Tok k) const { return cur().kind == k; }
  // Every token taken is a step of compiling, counted against the run's time.
  void next() {
    time_.step(cur().pos);
    ++p_;
  }
  bool accept(Tok k) {
    if (!at(k)) return false;
    next();
    return true;
  }
  [[noreturn]] void fail(const std::string& msg, Pos pos) const {
    throw SyntaxError(with_pos("Syntax error: " + msg, pos));
  }
  [[noreturn]] void unexpected() const {
    const Token& t = cur();
    if (t.kind == Tok::End) fail("Script is incomplete", t.pos);
    std::string what = t.kind == Tok::Ident ? t.text : std::string(token_text(t.kind));
    if (t.kind >= Tok::KwLet) what = t.text;
    fail("Unexpected '" + what + "'", t.pos);
  }
  void expect(Tok k, const char* context) {
    if (!accept(k)) {
      if (at(Tok::End)) fail("Script is incomplete", cur().pos);
      fail("Expecting '" + std::string(token_text(k)) + "' " + context, cur().pos);
    }
  }
  std::string expect_ident(const char* context) {
    if (!at(Tok::Ident)) fail(std::string("Expecting ") + context, cur().pos);
    next();
    return toks_[p_ - 1].text;
  }

  struct DepthGuard {
    Parser& p;
    DepthGuard(Parser& parser, Pos pos) : p(parser) {
      if (++p.depth_ > p.max_depth_) p.fail_depth(pos);
    }
    ~DepthGuard() { --p.depth_; }
  };
  [[noreturn]] void fail_depth(Pos pos) const {
    throw SyntaxError(with_pos("Expression exceeds maximum complexity", pos));
  }

  // ---- scopes ----
  int declare(const std::string& name, bool is_const) { return scope_->declare(name, is_const); }

  std::optional<VarRef> lookup(FnScope* s, const std::string& name) {
    if (auto it = s->visible.find(name); it != s->visible.end()) {
      const ScopeDecl& d = (*s->decls)[static_cast<std::size_t>(it->second)];
      return VarRef{d.slot, d.is_const};
    }
    if (auto it = s->captured_by_name.find(name); it != s->captured_by_name.end()) return it->second;
    if (s->parent != nullptr) {
      if (auto outer = lookup(s->parent, name)) {
        int inner = s->nslots++;
        if (!s->captured) s->captured = std::make_shared<ScopeDecls>();
        s->captured->push_back({name, inner, outer->is_const});
        s->captured_by_name.emplace(s->captured->back().name, VarRef{inner, outer->is_const});
        s->def->capture_outer.push_back(outer->slot);
        s->def->capture_inner.push_back(inner);
        return VarRef{inner, outer->is_const};
      }
    }
    return std::nullopt;
  }

  ExprP var_node(const std::string& name, Pos pos) {
    if (auto ref = lookup(scope_, name)) {
      auto v = node<VarGet>(pos);
      v->slot = ref->slot;
      v->is_const = ref->is_const;
      v->name = name;
      return v;
    }
    auto m = node<VarMissing>(pos);
    m->name = name;
    missing_.push_back(m.get());
    return m;
  }

  // ---- functions ----
  void parse_fn() {
    bool is_private = accept(Tok::KwPrivate);
    Pos pos = cur().pos;
    expect(Tok::KwFn, "");
    std::string this_type;
    if ((at(Tok::Ident) || at(Tok::Str)) && peek(1).kind == Tok::Dot) {
      // `fn type.name()`: a method for objects of that type only
      this_type = canonical_type(cur().text);
      next();
      next();
    }
    std::string name = expect_ident("a function name");
    auto def = std::make_unique<FnDef>();
    def->name = name;
    def->this_type = this_type;
    def->is_private = is_private;
    def->program = &prog_;
    FnScope fs;
    fs.def = def.get();
    FnScope* saved = scope_;
    scope_ = &fs;
    expect(Tok::LParen, "to start the parameters list");
    if (!at(Tok::RParen)) {
      do {
        if (at(Tok::RParen)) break;  // a trailing comma
        std::string param = expect_ident("a parameter name");
        if (fs.visible.contains(param)) fail("Duplicated parameter '" + param + "'", toks_[p_ - 1].pos);
        declare(param, false);
      } while (accept(Tok::Comma));
    }
    expect(Tok::RParen, "to close the parameters list");
    def->params = static_cast<int>(fs.decls->size());
    if (!at(Tok::LBrace)) fail("Expecting '{' to start the function body", cur().pos);
    def->body = parse_block();
    def->nslots = fs.nslots;
    scope_ = saved;
    if (prog_.defines(name, def->params, this_type)) {
      fail("Function '" + name + "' with " + std::to_string(def->params) +
               " parameters is defined more than once", pos);
    }
    prog_.add(std::move(def));
  }

  // The type names a method may be bound to, as type_of names them.
  static std::string canonical_type(const std::string& t) {
    if (t == "int" || t == "INT") return "i64";
    if (t == "float" || t == "FLOAT") return "f64";
    if (t == "str" || t == "String" || t == "ImmutableString") return "string";
    if (t == "Array") return "array";
    if (t == "Map") return "map";
    if (t == "Blob") return "blob";
    return t;
  }

  // Every variable visible here, kept without copying them: the declarations made later in the
  // function or captured later by the closure are not part of it.
  ScopeView visible_vars() const {
    return ScopeView{scope_->decls, scope_->head, scope_->captured,
                     scope_->captured ? scope_->captured->size() : 0};
  }

  ExprP parse_closure() {
    Pos pos = cur().pos;
    auto def = std::make_unique<FnDef>();
    def->name = "anonymous";
    def->is_closure = true;
    def->program = &prog_;
    FnScope fs;
    fs.def = def.get();
    fs.parent = scope_;
    FnScope* saved = scope_;
    scope_ = &fs;
    if (!accept(Tok::OrOr)) {
      expect(Tok::Pipe, "to start the closure parameters");
      if (!at(Tok::Pipe)) {
        do {
          if (at(Tok::Pipe)) break;  // a trailing comma
          declare(expect_ident("a parameter name"), false);
        } while (accept(Tok::Comma));
      }
      expect(Tok::Pipe, "to close the closure parameters");
    }
    def->params = static_cast<int>(fs.decls->size());
    def->body = parse_expr_or_assign();
    def->nslots = fs.nslots;
    scope_ = saved;
    auto c = node<Closure>(pos);
    c->def = def.get();
    closures_.push_back(c.get());
    prog_.closures.push_back(std::move(def));
    return c;
  }

  void resolve_calls() {
    for (Call* c : calls_) {
      c->def = prog_.find(c->name, static_cast<int>(c->args.size()));
      if (c->def == nullptr && c->var_slot < 0) c->builtin = find_builtin(c->name);
      if (c->def == nullptr && c->var_slot >= 0) c->builtin = find_builtin(c->name);
      c->asks_scope = c->def == nullptr && (c->name == "is_shared" || c->name == "is_def_var");
      // a function that changes its object changes a variable given as its first argument
      c->first_by_ref = c->def == nullptr && c->builtin != nullptr && c->builtin->mutates &&
                        !c->args.empty() && c->args[0]->kind == NodeKind::Var;
    }
    for (MethodCall* m : methods_) {
      m->typed = prog_.has_typed_method(m->name);
      m->asks_shared = m->name == "is_shared" && m->args.empty() && m->obj->kind == NodeKind::Var;
      m->def = m->typed ? nullptr : prog_.find(m->name, static_cast<int>(m->args.size()));
    }
    // a bare function name is a pointer to that function
    for (VarMissing* v : missing_) {
      if (prog_.by_name.contains(v->name)) v->fn_program = &prog_;
    }
  }

  // ---- statements ----
  static bool ends_in_block(const Expr* e) {
    return dynamic_cast<const If*>(e) || dynamic_cast<const While*>(e) ||
           dynamic_cast<const Loop*>(e) || dynamic_cast<const For*>(e) ||
           dynamic_cast<const Block*>(e) || dynamic_cast<const Switch*>(e) ||
           dynamic_cast<const Try*>(e);
  }

  void end_statement(const Expr* e) {
    if (accept(Tok::Semi)) return;
    if (at(Tok::RBrace) || at(Tok::End)) return;
    if (e != nullptr && ends_in_block(e)) return;
    fail("Expecting ';' to terminate this statement", cur().pos);
  }

  ExprP parse_statement(bool top_level) {
    DepthGuard guard(*this, cur().pos);
    Pos pos = cur().pos;
    switch (cur().kind) {
      case Tok::Semi:
        next();
        return node<Lit>(pos);
      case Tok::KwFn:
      case Tok::KwPrivate:
        fail("Functions can only be defined at the top level of a script", pos);
      case Tok::KwLet:
      case Tok::KwConst: {
        auto s = parse_let(false);
        // a constant of the script's top level is also reachable from functions as global::NAME
        if (top_level && scope_->parent == nullptr && scope_->def == nullptr && s->is_const) s->global_name = s->name;
        end_statement(nullptr);
        return s;
      }
      case Tok::KwExport: {
        if (!top_level || scope_->parent != nullptr) fail("'export' is only allowed at the top level", pos);
        next();
        if (at(Tok::KwLet) || at(Tok::KwConst)) {
          auto s = parse_let(true);
          end_statement(nullptr);
          return s;
        }
        std::string name = expect_ident("a variable name to export");
        std::string as = name;
        if (accept(Tok::KwAs)) as = expect_ident("an export name");
        auto ref = lookup(scope_, name);
        if (!ref) fail("Variable not found: " + name, pos);
        prog_.exports.emplace_back(as, ref->slot);
        end_statement(nullptr);
        return node<Lit>(pos);
      }
      case Tok::KwImport: {
        next();
        auto imp = node<Import>(pos);
        imp->path = parse_expr();
        if (accept(Tok::KwAs)) {
          std::string alias = expect_ident("a module name");
          if (top_level && scope_->parent == nullptr && scope_->def == nullptr)
            imp->top_alias = alias;
          imp->slot = declare(alias, true);
        }
        end_statement(nullptr);
        return imp;
      }
      case Tok::KwBreak:
      case Tok::KwContinue: {
        bool brk = at(Tok::KwBreak);
        next();
        if (scope_->loops == 0) {
          fail(std::string("'") + (brk ? "break" : "continue") + "' is only allowed inside a loop", pos);
        }
        auto j = node<Jump>(pos);
        j->kind = brk ? Ctrl::Break : Ctrl::Continue;
        if (brk && !at(Tok::Semi) && !at(Tok::RBrace) && !at(Tok::End)) j->value = parse_expr();
        end_statement(nullptr);
        return j;
      }
      case Tok::KwReturn: {
        next();
        auto j = node<Jump>(pos);
        j->kind = Ctrl::Return;
        if (!at(Tok::Semi) && !at(Tok::RBrace) && !at(Tok::End)) j->value = parse_expr();
        end_statement(nullptr);
        return j;
      }
      case Tok::KwThrow: {
        next();
        auto t = node<Throw>(pos);
        if (!at(Tok::Semi) && !at(Tok::RBrace) && !at(Tok::End)) {
          t->value = parse_expr();
        } else if (!scope_->catch_slots.empty()) {
          t->rethrow = true;
        }
        end_statement(nullptr);
        return t;
      }
      case Tok::KwTry: {
        next();
        auto t = node<Try>(pos);
        t->body = parse_block();
        expect(Tok::KwCatch, "after the 'try' block");
        const int mark = scope_->head;
        if (accept(Tok::LParen)) {
          t->err_slot = declare(expect_ident("a name for the error"), false);
          expect(Tok::RParen, "to close the catch variable");
        } else {
          t->err_slot = declare("", false);
        }
        scope_->catch_slots.push_back(t->err_slot);
        t->handler = parse_block();
        scope_->catch_slots.pop_back();
        scope_->leave(mark);
        accept(Tok::Semi);
        return t;
      }
      case Tok::KwIf:
      case Tok::KwWhile:
      case Tok::KwLoop:
      case Tok::KwFor:
      case Tok::KwSwitch:
      case Tok::LBrace: {
        // a statement that ends in a block is complete there: `for … { } -1` is two statements
        ExprP e = parse_primary();
        accept(Tok::Semi);
        return e;
      }
      default:
        break;
    }
    ExprP e = parse_expr_or_assign();
    end_statement(dynamic_cast<Assign*>(e.get()) ? nullptr : e.get());
    return e;
  }

  ExprP parse_expr_or_assign() {
    ExprP e = parse_expr();
    if (auto op = compound_op(cur().kind); op || at(Tok::Assign) || at(Tok::QQEq)) {
      Pos apos = cur().pos;
      auto a = node<Assign>(apos);
      if (op) {
        a->has_op = true;
        a->op = *op;
      }
      a->coalesce = at(Tok::QQEq);
      next();
      check_target(e.get(), apos);
      a->target = std::move(e);
      a->value = parse_expr();
      return a;
    }
    return e;
  }

  void check_target(const Expr* e, Pos pos) {
    if (auto v = dynamic_cast<const VarGet*>(e)) {
      if (v->is_const) fail("Cannot assign to a constant: " + v->name, pos);
      return;
    }
    if (dynamic_cast<const VarMissing*>(e) || dynamic_cast<const ThisGet*>(e)) return;
    if (auto i = dynamic_cast<const Index*>(e)) return check_path(i->obj.get(), pos);
    if (auto pr = dynamic_cast<const Prop*>(e)) return check_path(pr->obj.get(), pos);
    fail("Cannot assign to this expression", pos);
  }
  void check_path(const Expr* e, Pos pos) {
    if (auto v = dynamic_cast<const VarGet*>(e)) {
      if (v->is_const) fail("Cannot modify a constant: " + v->name, pos);
      return;
    }
    if (dynamic_cast<const VarMissing*>(e) || dynamic_cast<const ThisGet*>(e)) return;
    if (auto i = dynamic_cast<const Index*>(e)) return check_path(i->obj.get(), pos);
    if (auto pr = dynamic_cast<const Prop*>(e)) return check_path(pr->obj.get(), pos);
    fail("Cannot assign to this expression", pos);
  }

  std::unique_ptr<Let> parse_let(bool exported) {
    bool is_const = at(Tok::KwConst);
    Pos pos = cur().pos;
    next();
    std::string name = expect_ident("a variable name");
    ExprP init;
    if (accept(Tok::Assign)) {
      init = parse_expr();
    } else if (is_const) {
      fail("Expecting '=' to give the constant a value", cur().pos);
    }
    auto l = node<Let>(pos);
    l->name = name;
    l->is_const = is_const;
    l->init = std::move(init);
    l->slot = declare(name, is_const);
    if (exported) prog_.exports.emplace_back(name, l->slot);
    return l;
  }

  std::unique_ptr<Block> parse_block() {
    DepthGuard guard(*this, cur().pos);
    Pos pos = cur().pos;
    expect(Tok::LBrace, "to start a block");
    auto b = node<Block>(pos);
    const int mark = scope_->head;
    while (!at(Tok::RBrace)) {
      if (at(Tok::End)) fail("Expecting '}' to close the block", cur().pos);
      b->stmts.push_back(parse_statement(false));
    }
    next();
    scope_->leave(mark);
    return b;
  }

  // ---- expressions ----
  ExprP parse_expr() {
    DepthGuard guard(*this, cur().pos);
    return parse_binary(1);
  }

  // Each operator of a chain nests the tree one level deeper (and its evaluation one call
  // deeper), so chains count against the nesting bound like parentheses do.
  struct ChainDepth {
    Parser& p;
    int added = 0;
    explicit ChainDepth(Parser& parser) : p(parser) {}
    void step(Pos pos) {
      ++added;
      if (++p.depth_ > p.max_depth_) p.fail_depth(pos);
    }
    ~ChainDepth() { p.depth_ -= added; }
  };

  ExprP parse_binary(int min_prec) {
    ExprP left = parse_unary();
    ChainDepth chain(*this);
    for (;;) {
      int prec = precedence(cur().kind);
      if (prec == 0 || prec < min_prec) return left;
      Tok t = cur().kind;
      Pos pos = cur().pos;
      chain.step(pos);
      next();
      if ((t == Tok::DotDot || t == Tok::DotDotEq) && ends_operand()) {
        // `a..`, `a..=`: a range open at its end reaches as far as an integer goes
        left = range_node(t, std::move(left), open_bound(INT64_MAX, pos), pos);
        continue;
      }
      // `**` groups to the right, everything else to the left
      ExprP right = parse_binary(t == Tok::Pow ? prec : prec + 1);
      auto b = node<Binary>(pos);
      b->op = t == Tok::NotIn ? Op::In : binary_op(t);
      b->l = std::move(left);
      b->r = std::move(right);
      left = std::move(b);
      if (t == Tok::NotIn) {
        auto n = node<Unary>(pos);
        n->op = Op::Not;
        n->e = std::move(left);
        left = std::move(n);
      }
    }
  }

  // Whether the current token cannot start an expression, so that a range before it is open.
  bool ends_operand() const {
    switch (cur().kind) {
      case Tok::End: case Tok::RParen: case Tok::RBracket: case Tok::RBrace: case Tok::LBrace:
      case Tok::Comma: case Tok::Semi: case Tok::Arrow:
        return true;
      default: return false;
    }
  }
  ExprP open_bound(std::int64_t v, Pos pos) {
    auto l = node<Lit>(pos);
    l->v = Value::integer(v);
    return l;
  }
  ExprP range_node(Tok t, ExprP from, ExprP to, Pos pos) {
    auto b = node<Binary>(pos);
    b->op = t == Tok::DotDot ? Op::Range : Op::RangeIncl;
    b->l = std::move(from);
    b->r = std::move(to);
    return b;
  }

  ExprP parse_unary() {
    Pos pos = cur().pos;
    if (at(Tok::DotDot) || at(Tok::DotDotEq)) {
      // `..b`, `..=b`, `..`, `..=`: a range open at its start begins at 0
      DepthGuard guard(*this, pos);
      Tok t = cur().kind;
      next();
      ExprP to = ends_operand() ? open_bound(INT64_MAX, pos) : parse_binary(precedence(t) + 1);
      return range_node(t, open_bound(0, pos), std::move(to), pos);
    }
    if (at(Tok::Minus) || at(Tok::Plus) || at(Tok::Bang)) {
      DepthGuard guard(*this, pos);
      Tok t = cur().kind;
      next();
      ExprP e = parse_unary();
      if (t == Tok::Minus) {
        if (auto lit = dynamic_cast<Lit*>(e.get())) {
          if (lit->v.is(Type::Int) && lit->v.as_int() != INT64_MIN) {
            lit->v = Value::integer(-lit->v.as_int());
            lit->pos = pos;
            return e;
          }
          if (lit->v.is(Type::Float)) {
            lit->v = Value::floating(-lit->v.as_float());
            lit->pos = pos;
            return e;
          }
        }
      }
      auto u = node<Unary>(pos);
      u->op = t == Tok::Minus ? Op::Neg : t == Tok::Plus ? Op::Plus : Op::Not;
      u->e = std::move(e);
      return u;
    }
    return parse_postfix(parse_primary());
  }

  std::vector<ExprP> parse_args() {
    std::vector<ExprP> args;
    expect(Tok::LParen, "to start the arguments");
    if (!at(Tok::RParen)) {
      do {
        if (at(Tok::RParen)) break;
        args.push_back(parse_expr());
      } while (accept(Tok::Comma));
    }
    expect(Tok::RParen, "to close the arguments list");
    return args;
  }

  ExprP parse_postfix(ExprP e) {
    ChainDepth chain(*this);
    bool has_safe = false;
    for (;;) {
      if (at(Tok::QDot) || at(Tok::QBracket)) has_safe = true;
      Pos pos = cur().pos;
      if (at(Tok::Dot) || at(Tok::QDot) || at(Tok::LBracket) || at(Tok::QBracket)) chain.step(pos);
      if (at(Tok::Dot) || at(Tok::QDot)) {
        bool safe = at(Tok::QDot);
        next();
        std::string name;
        if (at(Tok::Ident) || cur().kind >= Tok::KwLet) {
          name = cur().text;
          next();
        } else {
          fail("Expecting name of a property", cur().pos);
        }
        if (at(Tok::LParen)) {
          auto m = node<MethodCall>(pos);
          m->obj = std::move(e);
          m->name = name;
          m->safe = safe;
          m->args = parse_args();
          m->builtin = find_builtin(name);
          methods_.push_back(m.get());
          e = std::move(m);
        } else {
          auto pr = node<Prop>(pos);
          pr->obj = std::move(e);
          pr->name = name;
          pr->safe = safe;
          e = std::move(pr);
        }
      } else if (at(Tok::LBracket) || at(Tok::QBracket)) {
        bool safe = at(Tok::QBracket);
        next();
        auto ix = node<Index>(pos);
        ix->obj = std::move(e);
        ix->idx = parse_expr();
        check_index(ix->obj.get(), ix->idx.get());
        ix->safe = safe;
        expect(Tok::RBracket, "to close the index");
        e = std::move(ix);
      } else {
        if (!has_safe) return e;
        auto sc = node<SafeChain>(e->pos);
        sc->e = std::move(e);
        return sc;
      }
    }
  }

  static bool literal_obj(const Expr* obj) {
    return dynamic_cast<const Lit*>(obj) != nullptr || dynamic_cast<const ArrayLit*>(obj) != nullptr ||
           dynamic_cast<const MapLit*>(obj) != nullptr || dynamic_cast<const InterpStr*>(obj) != nullptr;
  }
  // Index types that can never work, refused while parsing.
  void check_index(const Expr* obj, const Expr* idx) {
    auto lit = dynamic_cast<const Lit*>(idx);
    auto bin = dynamic_cast<const Binary*>(idx);
    if (lit != nullptr) {
      switch (lit->v.type()) {
        case Type::Float: fail("Array access expects integer index, not a float", idx->pos);
        case Type::Char:
          // on a computed value (`a[0]['x']`) the type is known only when the script runs
          if (literal_obj(obj)) fail("Array access expects integer index, not a character", idx->pos);
          break;
        case Type::Unit: fail("Array access expects integer index, not ()", idx->pos);
        case Type::Bool: fail("Array access expects integer index, not a boolean", idx->pos);
        default: break;
      }
    }
    if (bin != nullptr && (bin->op == Op::And || bin->op == Op::Or)) {
      fail("Array access expects integer index, not a boolean", idx->pos);
    }
    const bool int_index = lit != nullptr && lit->v.is(Type::Int);
    const bool str_index = lit != nullptr && lit->v.is(Type::String);
    if (dynamic_cast<const MapLit*>(obj) != nullptr && int_index) {
      fail("Object map access expects string index, not a number", idx->pos);
    }
    auto olit = dynamic_cast<const Lit*>(obj);
    const bool text_or_array = dynamic_cast<const ArrayLit*>(obj) != nullptr ||
                               dynamic_cast<const InterpStr*>(obj) != nullptr ||
                               (olit != nullptr && olit->v.is(Type::String));
    if (text_or_array && str_index) fail("Array or string expects numeric index, not a string", idx->pos);
    if (olit != nullptr && !olit->v.is(Type::String) && !olit->v.is(Type::Int) && !olit->v.is_unit()) {
      fail("Only arrays, object maps and strings can be indexed", obj->pos);
    }
  }
  ExprP parse_interp(const Token& t) {
    auto s = node<InterpStr>(t.pos);
    for (const auto& part : *t.parts) {
      if (!part.is_expr) {
        auto lit = node<Lit>(t.pos);
        lit->v = Value::string(part.text);
        s->parts.push_back(std::move(lit));
        continue;
      }
      std::vector<Token> saved = std::move(toks_);
      std::size_t saved_p = p_;
      toks_ = tokenize(part.text, part.pos, time_);
      p_ = 0;
      auto block = node<Block>(part.pos);
      while (!at(Tok::End)) block->stmts.push_back(parse_statement(false));
      toks_ = std::move(saved);
      p_ = saved_p;
      s->parts.push_back(std::move(block));
    }
    return s;
  }

  ExprP parse_primary() {
    const Token& t = cur();
    Pos pos = t.pos;
    switch (t.kind) {
      case Tok::Int: {
        auto l = node<Lit>(pos);
        l->v = Value::integer(t.ival);
        next();
        return l;
      }
      case Tok::Float: {
        auto l = node<Lit>(pos);
        l->v = Value::floating(t.fval);
        next();
        return l;
      }
      case Tok::Str: {
        auto l = node<Lit>(pos);
        l->v = Value::string(t.text);
        next();
        return l;
      }
      case Tok::Char: {
        auto l = node<Lit>(pos);
        l->v = Value::character(t.cval);
        next();
        return l;
      }
      case Tok::Interp:
        // `t` stays in place while its parts are parsed: the tokens are set aside, not moved
        next();
        return parse_interp(t);
      case Tok::KwTrue:
      case Tok::KwFalse: {
        auto l = node<Lit>(pos);
        l->v = Value::boolean(t.kind == Tok::KwTrue);
        next();
        return l;
      }
      case Tok::KwThis: {
        next();
        return node<ThisGet>(pos);
      }
      case Tok::KwGlobal: {
        next();
        expect(Tok::DColon, "after 'global'");
        auto g = node<GlobalVar>(pos);
        g->name = expect_ident("the name of a global constant");
        return g;
      }
      case Tok::LParen: {
        next();
        if (accept(Tok::RParen)) return node<Lit>(pos);
        ExprP e = parse_expr();
        expect(Tok::RParen, "to close the parenthesis");
        return e;
      }
      case Tok::LBracket: {
        next();
        auto a = node<ArrayLit>(pos);
        while (!at(Tok::RBracket)) {
          a->items.push_back(parse_expr());
          if (!accept(Tok::Comma)) break;
        }
        expect(Tok::RBracket, "to close the array literal");
        return a;
      }
      case Tok::MapStart: {
        next();
        auto m = node<MapLit>(pos);
        std::unordered_set<std::string> keys;
        while (!at(Tok::RBrace)) {
          std::string key;
          if (at(Tok::Ident) || at(Tok::Str) || cur().kind >= Tok::KwLet) {
            key = cur().text;
            next();
          } else {
            fail("Expecting name of a property", cur().pos);
          }
          if (!keys.insert(key).second) {
            fail("Duplicated property '" + key + "' in object map literal", toks_[p_ - 1].pos);
          }
          expect(Tok::Colon, "after the property name");
          m->items.emplace_back(std::move(key), parse_expr());
          if (!accept(Tok::Comma)) break;
        }
        expect(Tok::RBrace, "to close the object map literal");
        return m;
      }
      case Tok::LBrace:
        return parse_block();
      case Tok::Pipe:
      case Tok::OrOr:
        return parse_closure();
      case Tok::KwIf:
        return parse_if();
      case Tok::KwSwitch:
        return parse_switch();
      case Tok::KwWhile: {
        next();
        auto w = node<While>(pos);
        w->cond = parse_expr();
        ++scope_->loops;
        w->body = parse_block();
        --scope_->loops;
        return w;
      }
      case Tok::KwLoop: {
        next();
        auto l = node<Loop>(pos);
        ++scope_->loops;
        l->body = parse_block();
        --scope_->loops;
        return l;
      }
      case Tok::KwDo: {
        next();
        auto d = node<DoLoop>(pos);
        ++scope_->loops;
        d->body = parse_block();
        --scope_->loops;
        if (accept(Tok::KwUntil)) {
          d->until = true;
        } else {
          expect(Tok::KwWhile, "or 'until' after the 'do' block");
        }
        d->cond = parse_expr();
        return d;
      }
      case Tok::KwFor:
        return parse_for();
      case Tok::Ident:
        return parse_name();
      default:
        unexpected();
    }
  }

  ExprP parse_name() {
    Pos pos = cur().pos;
    std::string name = cur().text;
    next();
    if (at(Tok::DColon)) {
      // a module that no variable names here is looked for among the top level's imports when
      // the code runs, so a function sees the modules imported before it is called
      ModPath path;
      if (auto ref = lookup(scope_, name)) path.slot = ref->slot;
      path.root = name;
      next();
      std::string member = expect_ident("a name after '::'");
      while (accept(Tok::DColon)) {
        path.subs.push_back(std::move(member));
        member = expect_ident("a name after '::'");
      }
      if (at(Tok::LParen)) {
        auto c = node<ModCall>(pos);
        c->module = std::move(path);
        c->name = member;
        c->args = parse_args();
        return c;
      }
      auto v = node<ModVar>(pos);
      v->module = std::move(path);
      v->name = member;
      return v;
    }
    const bool caller_scope = at(Tok::Bang) && peek(1).kind == Tok::LParen;
    if (caller_scope) next();
    if (at(Tok::LParen)) {
      auto c = node<Call>(pos);
      c->name = name;
      c->in_caller_scope = caller_scope;
      if (caller_scope || name == "is_def_var") c->scope_vars = visible_vars();
      c->args = parse_args();
      if (auto ref = lookup(scope_, name)) c->var_slot = ref->slot;
      calls_.push_back(c.get());
      return c;
    }
    return var_node(name, pos);
  }

  // `if … else if … else …` is one node with its branches side by side, so a long chain nests
  // neither the parser nor the evaluation.
  ExprP parse_if() {
    Pos pos = cur().pos;
    next();
    auto i = node<If>(pos);
    for (;;) {
      ExprP cond = parse_expr();
      ExprP then = parse_block();
      i->branches.emplace_back(std::move(cond), std::move(then));
      if (!accept(Tok::KwElse)) break;
      if (!accept(Tok::KwIf)) {
        i->otherwise = parse_block();
        break;
      }
    }
    return i;
  }

  ExprP parse_for() {
    Pos pos = cur().pos;
    next();
    auto f = node<For>(pos);
    std::string var, index;
    if (accept(Tok::LParen)) {
      var = expect_ident("a loop variable");
      expect(Tok::Comma, "between the loop variables");
      index = expect_ident("a counter variable");
      expect(Tok::RParen, "to close the loop variables");
    } else {
      var = expect_ident("a loop variable");
    }
    expect(Tok::KwIn, "after the loop variable");
    f->iterable = parse_expr();
    const int mark = scope_->head;
    f->var_slot = declare(var, false);
    if (!index.empty()) f->index_slot = declare(index, false);
    ++scope_->loops;
    f->body = parse_block();
    --scope_->loops;
    scope_->leave(mark);
    return f;
  }

  ExprP parse_switch() {
    Pos pos = cur().pos;
    next();
    auto s = node<Switch>(pos);
    s->subject = parse_expr();
    expect(Tok::LBrace, "to start the switch cases");
    bool seen_default = false, seen_range = false;
    // the literal values of the cases without a condition
    std::unordered_set<const Value*, CaseValueHash, CaseValueEqual> plain;
    while (!at(Tok::RBrace)) {
      SwitchCase c;
      Pos case_pos = cur().pos;
      if (seen_default) fail("Default switch case must be the last", case_pos);
      const bool is_default = at(Tok::Ident) && cur().text == "_";
      if (is_default) {
        next();
      } else {
        do {
          c.patterns.push_back(parse_binary(3));
        } while (accept(Tok::Pipe));
      }
      if (accept(Tok::KwIf)) c.guard = parse_expr();
      if (is_default && !c.guard) seen_default = true;
      for (const auto& pat : c.patterns) {
        auto range = dynamic_cast<const Binary*>(pat.get());
        if (range != nullptr && (range->op == Op::Range || range->op == Op::RangeIncl)) {
          seen_range = true;
          continue;
        }
        auto lit = dynamic_cast<const Lit*>(pat.get());
        if (lit == nullptr) continue;
        // the cases are a table of values tried before the ranges
        if (seen_range && lit->v.is(Type::Int)) fail("Integer switch case cannot follow a range case", pat->pos);
        if (c.guard) continue;
        if (!plain.insert(&lit->v).second) fail("Duplicated switch case", pat->pos);
      }
      expect(Tok::Arrow, "after the switch case");
      c.body = parse_expr();
      bool block = ends_in_block(c.body.get());
      s->cases.push_back(std::move(c));
      if (!accept(Tok::Comma) && !block && !at(Tok::RBrace)) {
        fail("Expecting ',' to separate the switch cases", cur().pos);
      }
    }
    next();
    return s;
  }

  std::vector<Token> toks_;
  std::size_t p_ = 0;
  Program& prog_;
  FnScope* scope_ = nullptr;
  int depth_ = 0;
  int max_depth_;
  std::vector<Call*> calls_;
  std::vector<Closure*> closures_;
  std::vector<MethodCall*> methods_;
  std::vector<VarMissing*> missing_;
  TimeBound& time_;
};

}  // namespace

std::shared_ptr<Program> compile(std::string_view source, const std::vector<std::string>& scope_vars,
                                 std::string folder, int max_expr_depth, TimeBound& time) {
  // Bytes that are not UTF-8 would reach string literals, names and error texts as they are.
  if (!is_valid_utf8(source)) throw SyntaxError("stream did not contain valid UTF-8");
  auto prog = std::make_shared<Program>();
  prog->folder = std::move(folder);
  Parser parser(source, *prog, max_expr_depth, time);
  parser.parse_script(scope_vars);
  return prog;
}

}  // namespace kalvex::script
