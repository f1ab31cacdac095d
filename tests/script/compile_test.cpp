// What compiling decides: duplicated map keys, switch cases, functions and parameters refused
// where they are written; which variables a name means, and which ones `is_def_var` and a
// function called with `!` see, wherever the script declares them.
#include <gtest/gtest.h>

#include <string>

#include "script/engine.hpp"

namespace {

using namespace kalvex::script;

std::string outcome(const std::string& source) {
  RunOptions options;
  options.limits.max_time_ms = INT64_MAX;  // the outcome must not depend on the machine's speed
  auto r = eval_script(source, {{"buffer", Value::array()}}, options);
  return r ? "value: " + to_debug(*r) : "error: " + r.error();
}

struct Case {
  const char* name;
  const char* source;
  const char* outcome;
};

void expect_outcomes(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(outcome(c.source), c.outcome) << c.name;
}

TEST(Duplicates, MapKeysAreRefusedAtTheRepeatedKey) {
  expect_outcomes({
      {"plain names", "#{ a: 1, b: 2, a: 3 }",
       "error: Syntax error: Duplicated property 'a' in object map literal (line 1, position 16)"},
      {"a quoted key is the same key", "#{ \"a b\": 1, x: 2,\n  \"a b\": 3 }",
       "error: Syntax error: Duplicated property 'a b' in object map literal (line 2, position 3)"},
      {"a keyword as a key", "#{ let: 1, \"let\": 2 }",
       "error: Syntax error: Duplicated property 'let' in object map literal (line 1, position 12)"},
      {"the last of many", "#{ a: 1, b: 2, c: 3, d: 4, e: 5, f: 6, g: 7, h: 8, b: 9 }",
       "error: Syntax error: Duplicated property 'b' in object map literal (line 1, position 52)"},
      {"case matters", "#{ a: 1, A: 2, ab: 3 }", "value: #{\"A\": 2, \"a\": 1, \"ab\": 3}"},
      {"each literal has its own keys", "#{ a: #{ a: 1 }, b: #{ a: 2, b: 3 } }",
       "value: #{\"a\": #{\"a\": 1}, \"b\": #{\"a\": 2, \"b\": 3}}"},
  });
}

TEST(Duplicates, SwitchCasesAreRefusedAtTheRepeatedValue) {
  expect_outcomes({
      {"integers", "switch 1 { 1 => 1, 2 => 2, 1 => 3 }",
       "error: Syntax error: Duplicated switch case (line 1, position 28)"},
      {"within one case's alternatives", "switch 1 { 0 => 0, 1 | 2 | 1 => 1 }",
       "error: Syntax error: Duplicated switch case (line 1, position 28)"},
      {"a negative integer", "switch 1 {\n  -1 => 1,\n  -1 => 2\n}",
       "error: Syntax error: Duplicated switch case (line 3, position 3)"},
      {"zero and minus zero are one float", "switch 1.0 { 0.0 => 1, -0.0 => 2 }",
       "error: Syntax error: Duplicated switch case (line 1, position 24)"},
      {"characters", "switch 'a' { 'a' => 1, 'b' => 2, 'a' => 3 }",
       "error: Syntax error: Duplicated switch case (line 1, position 34)"},
      {"booleans", "switch true { true => 1, false => 2, true => 3 }",
       "error: Syntax error: Duplicated switch case (line 1, position 38)"},
      {"units", "switch () { () => 1, () => 2 }", "error: Syntax error: Duplicated switch case (line 1, position 22)"},
      {"an integer and a float are two cases", "switch 1.0 { 1 => \"int\", 1.0 => \"float\" }",
       "value: \"float\""},
      {"a character and a string are two cases", "switch \"a\" { 'a' => \"char\", \"a\" => \"string\" }",
       "value: \"string\""},
      {"a guarded case may repeat a value", "switch 2 { 2 if false => 1, 2 => 2, 2 if true => 3 }", "value: 2"},
      {"each switch has its own cases", "switch 1 { 1 => switch 1 { 1 => 7, _ => 0 }, _ => 0 }", "value: 7"},
  });
}

TEST(Duplicates, FunctionsAndParametersAreRefusedWhereTheyRepeat) {
  expect_outcomes({
      {"same name and arity", "fn f(a) { 1 }\nfn g(a) { 2 }\nfn f(b) { 3 }\nf(0)",
       "error: Syntax error: Function 'f' with 1 parameters is defined more than once (line 3, position 1)"},
      {"same name, other arities", "fn f() { 0 }\nfn f(a) { a }\nfn f(a, b) { a + b }\n[f(), f(1), f(1, 2)]",
       "value: [0, 1, 3]"},
      {"a method bound to a type beside one for any object",
       "fn int.f() { \"int\" }\nfn f() { \"any\" }\nfn string.f() { \"string\" }\n[1.f(), \"x\".f(), [].f()]",
       "value: [\"int\", \"string\", \"any\"]"},
      {"two names of one type", "fn int.f() { 1 }\nfn INT.f() { 2 }",
       "error: Syntax error: Function 'f' with 0 parameters is defined more than once (line 2, position 1)"},
      {"a repeated parameter", "fn f(a, b, c, b) { a }",
       "error: Syntax error: Duplicated parameter 'b' (line 1, position 15)"},
      {"parameters of two functions", "fn f(a, b) { a }\nfn g(b, a) { a }\ng(1, 2)", "value: 2"},
  });
}

TEST(Scopes, ANameMeansTheInnermostVisibleVariable) {
  expect_outcomes({
      {"a block's variable ends with it", "let x = 1;\n{ let x = 2; let y = x; }\nx", "value: 1"},
      {"shadowed twice, then restored",
       "let x = 1; let r = [];\n{ let x = 2; { let x = 3; r.push(x); } r.push(x); }\nr.push(x); r",
       "value: [3, 2, 1]"},
      {"a loop variable ends with the loop", "let i = 10;\nfor i in 0..3 { }\ni", "value: 10"},
      {"the catch variable ends with the handler", "let e = 1;\ntry { throw 2; } catch (e) { e; }\ne", "value: 1"},
      {"a name declared after a block is not the block's",
       "let r = [];\n{ let a = 1; r.push(a); }\nlet a = 5; r.push(a); r", "value: [1, 5]"},
      {"a closure captures the variable visible where it is written",
       "let x = 1;\nlet f = 0;\n{ let x = 2; f = || x; }\nlet x = 3;\n[f.call(), x]", "value: [2, 3]"},
      {"a closure in a closure", "let a = 1; let b = 2;\nlet f = || { let g = || a + b; g.call() };\nf.call()",
       "value: 3"},
      {"a constant stays constant in a block", "const c = 1;\n{ c = 2; }",
       "error: Syntax error: Cannot assign to a constant: c (line 2, position 5)"},
      {"a variable hiding a constant can change", "const c = 1;\n{ let c = 2; c = 3; c }", "value: 3"},
  });
}

TEST(Scopes, IsDefVarAndCallerScopeSeeTheVariablesAtTheCall) {
  expect_outcomes({
      {"declared before and after the call", "let a = 1;\nlet r = [is_def_var(\"a\"), is_def_var(\"b\")];\nlet b = 2;\nr",
       "value: [true, false]"},
      {"a block's variables after the block", "{ let inner = 1; }\nis_def_var(\"inner\")", "value: false"},
      {"inside the block", "let r = 0;\n{ let inner = 1; r = is_def_var(\"inner\"); }\nr", "value: true"},
      {"a closure sees what it captured before the call",
       "let a = 1; let b = 2;\nlet f = || { let x = a; [is_def_var(\"a\"), is_def_var(\"b\")] };\nf.call()",
       "value: [true, false]"},
      {"a function called with ! reads the innermost of the caller's variables",
       "fn read() { x }\nlet x = 1;\nlet r = [];\n{ let x = 2; r.push(read!()); }\nr.push(read!()); r",
       "value: [2, 1]"},
      {"and writes the caller's variable",
       "fn bump() { n += 1; }\nlet n = 1;\n{ let m = 5; bump!(); }\nbump!();\nn", "value: 3"},
      {"and does not see what the caller declares after the call",
       "fn read() { is_def_var(\"late\") }\nlet r = read!();\nlet late = 1;\nr", "value: false"},
  });
}

}  // namespace
