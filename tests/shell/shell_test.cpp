#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <thread>

#include "shell/headless_shell.hpp"
#include "shell/message_depth.hpp"

using namespace kalvex::shell;

TEST(Responder, AnswersOnceAndRejectsWhenDroppedUnanswered) {
  std::vector<Reply> got;
  {
    Responder r([&](Reply x) { got.push_back(std::move(x)); });
    r.resolve("1");
    r.reject("late");  // ignored: the call is answered already
  }
  {
    Responder r([&](Reply x) { got.push_back(std::move(x)); });
    Responder moved = std::move(r);  // the moved-from one must not answer
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].ok);
  EXPECT_EQ(got[0].body, "1");
  EXPECT_FALSE(got[1].ok);
  EXPECT_EQ(got[1].body, Responder::kDroppedText);
}

TEST(Responder, ACallWhoseReplyCannotBeWrittenStillGetsOneAnswer) {
  std::vector<Reply> got;
  {
    Responder r([&](Reply x) {
      if (x.body.size() > 100) throw std::bad_alloc();  // the reply does not fit where it goes
      got.push_back(std::move(x));
    });
    r.resolve(std::string(1000, '1'));
    r.reject("late");
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].ok);
  EXPECT_EQ(got[0].body, Responder::kUndeliveredText);
  // a sink that takes nothing at all: neither answering nor dropping ends the program
  int tries = 0;
  {
    Responder r([&](Reply) {
      ++tries;
      throw std::runtime_error("closed");
    });
    r.resolve("1");
  }
  { Responder r([&](Reply) { ++tries; throw std::runtime_error("closed"); }); }
  EXPECT_EQ(tries, 4);
}

TEST(Shell, CallsWaitForTheSetupHookAndKeepTheirOrder) {
  std::vector<std::string> served;
  std::atomic<bool> hook_ran{false};
  HeadlessShell shell([&](HeadlessShell& s) {
    EXPECT_TRUE(s.call("b").ok);
    return 7;
  });
  shell.set_handler([&](Invocation& inv) {
    EXPECT_TRUE(hook_ran.load()) << "a command was served before the setup hook returned";
    served.push_back(inv.cmd);
    inv.responder.resolve("null");
    return true;
  });
  std::vector<Reply> early;
  shell.set_setup_hook([&](Shell& s) -> std::expected<void, std::string> {
    // A call that arrives while the hook runs is held until it has returned.
    s.dispatch(Invocation{"a", Json::object(), Responder([&](Reply r) { early.push_back(r); })});
    EXPECT_TRUE(early.empty());
    hook_ran = true;
    return {};
  });
  AppContext ctx;
  EXPECT_EQ(shell.run(ctx), 7);
  EXPECT_EQ(served, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(early.size(), 1u);
}

TEST(Shell, AFailedSetupHookEndsTheRunWithStatus101) {
  HeadlessShell shell([](HeadlessShell&) { return 0; });
  shell.set_setup_hook([](Shell&) -> std::expected<void, std::string> {
    return std::unexpected("no database");
  });
  AppContext ctx;
  testing::internal::CaptureStderr();
  EXPECT_EQ(shell.run(ctx), 101);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to setup app: error encountered during setup hook: no database\n");
}

TEST(Shell, UnknownNamesAndPluginCommandsAreRefusedByTheShell) {
  HeadlessShell shell;
  shell.set_handler([](Invocation&) { return false; });
  AppContext ctx;
  ASSERT_EQ(shell.run(ctx), 0);
  auto r = shell.call("x");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "Command x not found");
  EXPECT_EQ(shell.call("plugin:nothing|here").body, "Command plugin:nothing|here not found");
}

TEST(MessageText, FindsALoneSurrogateInsideStringsOnly) {
  struct Case {
    const char* text;
    bool lone;
  };
  const Case cases[] = {
      {R"({"value":"a\ud800b"})", true},
      {R"({"value":"\uDBFF"})", true},             // a lead at the very end of a string
      {R"({"value":"\udc00x"})", true},            // a trail without its lead
      {R"({"value":"\ud800\u0041"})", true},       // a lead followed by no trail
      {R"({"value":"\ud800\ud800\udc00"})", true},  // the first lead is alone
      {R"({"value":"\ud83d\ude00", "b":"\u00e9"})", false},
      {R"({"value":"\\ud800"})", false},          // an escaped backslash, then plain letters
      {R"({"value":"\"\ud800"})", true},          // after an escaped quote, still in the string
      {R"({"key\ud800":1})", true},                // a key is a string too
      {R"({"value":"\ud80"})", false},             // no escape of four digits: the reader's own refusal
      {"{\"value\":\"\xed\xa0\x80\"}", false},  // raw bytes: not an escape
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(kalvex::shell::holds_lone_surrogate(c.text), c.lone) << c.text;
}

TEST(MessageDepth, CountsOnlyTheBracketsOutsideStrings) {
  const auto nested = [](std::size_t depth, const char* open, const char* close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  struct Case {
    std::string text;
    bool too_deep;
  };
  const Case cases[] = {
      {R"({"cmd":"list_measurements","args":{}})", false},
      {nested(512, "[", "]"), false},
      {nested(513, "[", "]"), true},
      {nested(257, "{\"a\":[", "]}"), true},  // 514 levels, objects and arrays alike
      {"{\"deep\":" + nested(50'000, "[", "]") + ",\"cmd\":\"list_measurements\",\"args\":{}}", true},
      // Brackets in strings, escaped quotes and backslashes included, are text.
      {"{\"s\":\"" + nested(600, "[", "]") + "\"}", false},
      {"{\"s\":\"\\\"" + nested(600, "{", "}") + "\"}", false},
      {"{\"s\":\"\\\\\"," + nested(600, "[", "]") + "}", true},
      // Closing brackets first cannot make room for deeper ones.
      {"]]]]" + nested(513, "[", "]"), true},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kalvex::shell::nests_deeper_than(c.text), c.too_deep) << c.text.substr(0, 40);
  }
}
