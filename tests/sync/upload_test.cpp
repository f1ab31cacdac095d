#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "loopback.hpp"
#include "sync/cloud_sync.hpp"
#include "sync_db.hpp"

namespace kalvex::sync {
namespace {

using testing::Loopback;
using testing::RawRequest;
using testing::RawServer;
using testing::SyncDb;
using namespace std::string_literals;

// A cloud that answers each item with the status its payload asks for ({"want": N}), 200
// otherwise.
std::unique_ptr<httplib::Server> cloud_by_payload() {
  auto s = std::make_unique<httplib::Server>();
  s->Post(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    res.status = 200;
    if (body.is_object() && body.contains("want")) res.status = body["want"].get<int>();
  });
  return s;
}

struct Row {
  std::string retry_count;
  std::string last_error;
};

Row row_of(SyncDb& db, const std::string& payload) {
  const std::string where = " FROM sync_queue WHERE payload_json = " + SyncDb::quote(payload);
  return {db.scalar("SELECT retry_count" + where), db.scalar("SELECT last_error" + where)};
}

TEST(SyncStatusAndConfig, NotConfiguredMeansNothingIsSent) {
  Loopback cloud(cloud_by_payload());
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},               // the seeds
      {cloud.base(), ""},     // address without key
      {"", "key"},            // key without address
  };
  for (const auto& [url, key] : cases) {
    SyncDb db;
    SyncState state;
    db.configure(url, key);
    db.queue("fcm_token", "register", "{}");
    auto status = get_sync_status(db, state);
    ASSERT_TRUE(status);
    EXPECT_EQ(serialize_sync_status(*status), R"({"pending":1,"configured":false})");
    auto sent = sync_to_cloud(db, state);
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, 0u);
    ASSERT_TRUE(register_fcm_token(db, state, "tok"));
    EXPECT_EQ(db.scalar("SELECT value FROM settings WHERE key = 'fcm_token'"), "tok");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sync_queue"), "1");
  }
  EXPECT_TRUE(cloud.received().empty());
}

TEST(SyncStatusAndConfig, BlanksCountAsFilledAndAMissingRowAsNotConfigured) {
  SyncDb db;
  SyncState state;
  db.configure(" ", " ");
  EXPECT_TRUE(get_sync_status(db, state)->configured);
  db.exec("DELETE FROM settings WHERE key = 'cloud_api_key'");
  EXPECT_FALSE(get_sync_status(db, state)->configured);
}

TEST(SyncStatusAndConfig, DatabaseFailuresGiveFalseAndZero) {
  SyncDb db;
  SyncState state;
  db.configure("http://127.0.0.1:1", "k");
  db.queue("fcm_token", "register", "{}");
  db.exec("DROP TABLE sync_queue");
  auto s = get_sync_status(db, state);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->pending, 0u);
  EXPECT_TRUE(s->configured);
  db.exec("DROP TABLE settings");
  s = get_sync_status(db, state);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->configured);
  // The token's upsert fails with the database's own message.
  auto r = register_fcm_token(db, state, "t");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no such table: settings");
}

TEST(SyncStatusAndConfig, PoisonedLockStopsEveryCommand) {
  SyncDb db;
  SyncState state;
  db.poison_after(0);
  EXPECT_EQ(get_sync_status(db, state).error(), testing::kPoisoned);
  EXPECT_EQ(register_fcm_token(db, state, "t").error(), testing::kPoisoned);
  EXPECT_EQ(sync_to_cloud(db, state).error(), testing::kPoisoned);
  EXPECT_EQ(submit_dev_request(db, state, nlohmann::ordered_json::object()).error(),
            testing::kPoisoned);
}

TEST(PushToken, EachCallWhileConfiguredQueuesOneRegistration) {
  SyncDb db;
  SyncState state;
  db.configure("http://127.0.0.1:1", "k");
  ASSERT_TRUE(register_fcm_token(db, state, "first"));
  ASSERT_TRUE(register_fcm_token(db, state, "se\"cond"));
  EXPECT_EQ(db.scalar("SELECT value FROM settings WHERE key = 'fcm_token'"), "se\"cond");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'fcm_token' AND "
                      "entity_id = 'local-default' AND operation = 'register' AND retry_count = 0"),
            "2");
  EXPECT_EQ(db.scalar("SELECT payload_json FROM sync_queue ORDER BY id DESC LIMIT 1"),
            R"({"device_id":"local-default","platform":"windows","token":"se\"cond"})");
  // The key never travels in a queued payload.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sync_queue WHERE payload_json LIKE '%k\"%'"), "0");
}

TEST(Upload, StatusesDecideBetweenDeliveredAndKept) {
  Loopback cloud(cloud_by_payload());
  SyncDb db;
  SyncState state;
  db.configure(cloud.base(), "the-key");
  const std::pair<int, const char*> cases[] = {
      {200, nullptr},
      {204, nullptr},
      {299, nullptr},
      {300, "HTTP 300 Multiple Choices"},
      {404, "HTTP 404 Not Found"},
      {500, "HTTP 500 Internal Server Error"},
      {599, "HTTP 599 <unknown status code>"},
  };
  for (auto [want, text] : cases) {
    db.queue("measurement", "upsert", R"({"want":)" + std::to_string(want) + "}");
  }
  auto sent = sync_to_cloud(db, state);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, 3u);
  for (auto [want, text] : cases) {
    const auto row = row_of(db, R"({"want":)" + std::to_string(want) + "}");
    if (text == nullptr) {
      EXPECT_EQ(row.retry_count, "<none>") << want;
    } else {
      EXPECT_EQ(row.retry_count, "1") << want;
      EXPECT_EQ(row.last_error, text) << want;
    }
  }
  for (const auto& r : cloud.received()) {
    EXPECT_EQ(r.path, "/measurements");
    EXPECT_EQ(r.header("X-API-Key"), "the-key");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
}

TEST(Upload, RoutesSendEachKindToItsPath) {
  Loopback cloud(cloud_by_payload());
  SyncDb db;
  SyncState state;
  db.configure(cloud.base() + "/", "k");  // a trailing slash gives a double slash
  db.queue("measurement", "upsert", R"({"n":1})", "2026-01-01 00:00:01");
  db.queue("recipe", "upsert", R"({"n":2})", "2026-01-01 00:00:02");
  db.queue("fcm_token", "register", R"({"n":3})", "2026-01-01 00:00:03");
  db.queue("measurement", "Upsert", R"({"n":4})", "2026-01-01 00:00:00");
  db.queue("measurement", "delete", R"({"n":5})", "2026-01-01 00:00:00");
  EXPECT_EQ(*sync_to_cloud(db, state), 3u);
  std::vector<std::string> paths;
  for (const auto& r : cloud.received()) paths.push_back(r.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"//measurements", "//recipes", "//fcm/token"}));
  // Rows without a route stay as they were and still count.
  EXPECT_EQ(row_of(db, R"({"n":4})").retry_count, "0");
  EXPECT_EQ(row_of(db, R"({"n":5})").last_error, "<null>");
  EXPECT_EQ(get_sync_status(db, state)->pending, 2u);
}

TEST(Upload, BodiesAreThePayloadWrittenAgainWithSortedKeys) {
  Loopback cloud(cloud_by_payload());
  SyncDb db;
  SyncState state;
  db.configure(cloud.base(), "k");
  const std::string deep128 = std::string(128, '[') + std::string(128, ']');
  const std::string deep129 = std::string(129, '[') + std::string(129, ']');
  const std::pair<std::string, std::string> cases[] = {
      {R"({"z":1,"a":{"y":[1.5,2.0,"가"],"b":null}})", R"({"a":{"b":null,"y":[1.5,2.0,"가"]},"z":1})"},
      {" {\"a\" : 1}\r\n\t ", R"({"a":1})"},
      {"\xEF\xBB\xBF{\"b\":2,\"a\":1}", R"({"a":1,"b":2})"},
      {"not json", "null"},
      {R"({"a":1} x)", "null"},
      {R"({"a":1}{})", "null"},
      // A NUL byte is no white space, and raw inside a string no character: the text is read
      // to its end, and one holding a NUL anywhere is no JSON. Escaped, it is text like any other.
      {"{\"a\":1}\0xyz"s, "null"},
      {"{\"a\":1}\0"s, "null"},
      {"{\"a\":1} \0 "s, "null"},
      {"\0{\"a\":1}"s, "null"},
      {"{\"a\":\"x\0y\"}"s, "null"},
      {R"({"a":"x\u0000y"})", R"({"a":"x\u0000y"})"},
      {deep128, deep128},
      {deep129, "null"},
  };
  int second = 0;
  for (const auto& [payload, body] : cases) {
    // Two digits, so the time stamps sort as the cases do.
    const std::string ss = (second < 10 ? "0" : "") + std::to_string(second);
    ++second;
    db.queue("recipe", "upsert", payload, "2026-01-01 00:00:" + ss);
  }
  ASSERT_TRUE(sync_to_cloud(db, state));
  auto got = cloud.received();
  ASSERT_EQ(got.size(), std::size(cases));
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].body, cases[i].second) << i;
}

TEST(Upload, ClientFailuresAreStoredWithTheirText) {
  const int port = testing::closed_port();
  const std::string closed = "http://127.0.0.1:" + std::to_string(port);
  const std::pair<std::string, std::string> cases[] = {
      {closed, "error sending request for url (" + closed + "/fcm/token)"},
      {"not a url", "builder error"},
      {"ftp://127.0.0.1", "builder error for url (ftp://127.0.0.1/fcm/token)"},
  };
  for (const auto& [url, text] : cases) {
    SyncDb db;
    SyncState state;
    db.configure(url, "k");
    db.queue("fcm_token", "register", "{}");
    auto sent = sync_to_cloud(db, state);
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, 0u);
    EXPECT_EQ(row_of(db, "{}").retry_count, "1") << url;
    EXPECT_EQ(row_of(db, "{}").last_error, text) << url;
  }
}

// Both texts that can name the address: the queue row's last_error and the development
// request's error, which the request form shows.
TEST(CloudFailureTexts, LeaveTheAddressesCredentialsOut) {
  testing::CannedServer not_http("hello there");
  const std::string host = "127.0.0.1:" + std::to_string(not_http.port());
  for (const auto& c : testing::address_credentials()) {
    SCOPED_TRACE(c.userinfo);
    SyncDb db;
    SyncState state;
    db.configure("http://" + c.userinfo + host, "k");
    db.queue("fcm_token", "register", "{}");
    ASSERT_TRUE(sync_to_cloud(db, state));
    EXPECT_EQ(row_of(db, "{}").last_error,
              "error sending request for url (http://" + host + "/fcm/token)");
    // Sent as they were: the server received them.
    EXPECT_EQ(testing::last_authorization(not_http), testing::authorization_for(c));

    auto dev = submit_dev_request(db, state, nlohmann::ordered_json::object());
    ASSERT_FALSE(dev);
    EXPECT_EQ(dev.error(),
              "전송 실패: error sending request for url (http://" + host + "/dev-request)");
    EXPECT_TRUE(not_http.received().back().head.starts_with("POST /dev-request "));
    EXPECT_EQ(testing::last_authorization(not_http), testing::authorization_for(c));
  }
}

TEST(Upload, AfterFiveFailuresARowIsNoLongerTakenButStillCounted) {
  Loopback cloud(cloud_by_payload());
  SyncDb db;
  SyncState state;
  db.configure(cloud.base(), "k");
  db.queue("recipe", "upsert", R"({"want":503})");
  for (int run = 0; run < 6; ++run) ASSERT_TRUE(sync_to_cloud(db, state));
  EXPECT_EQ(cloud.received().size(), 5u);
  EXPECT_EQ(row_of(db, R"({"want":503})").retry_count, "5");
  EXPECT_EQ(get_sync_status(db, state)->pending, 1u);
}

TEST(Upload, ARunTakesTheFiftyOldestRoutedRows) {
  Loopback cloud(cloud_by_payload());
  SyncDb db;
  SyncState state;
  db.configure(cloud.base(), "k");
  // Fifty unroutable rows older than everything else must not fill the batch.
  for (int i = 0; i < 50; ++i) db.queue("measurement", "Upsert", "{}", "2025-01-01 00:00:00");
  for (int i = 0; i < 60; ++i) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2026-01-01 00:%02d:00", i);
    db.queue("measurement", "upsert", R"({"i":)" + std::to_string(i) + "}", stamp);
  }
  auto sent = sync_to_cloud(db, state);
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, 50u);
  EXPECT_EQ(db.scalar("SELECT MIN(queued_at) FROM sync_queue WHERE operation = 'upsert'"),
            "2026-01-01 00:50:00");
  EXPECT_EQ(get_sync_status(db, state)->pending, 60u);
}

TEST(Upload, StatusAnswersWhileAnUploadHangs) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> arrived;
  auto s = std::make_unique<httplib::Server>();
  s->Post("/recipes", [&, released](const httplib::Request&, httplib::Response& res) {
    arrived.set_value();
    released.wait();
    res.status = 200;
  });
  Loopback cloud(std::move(s));
  SyncDb db;
  SyncState state;
  db.configure(cloud.base(), "k");
  db.queue("recipe", "upsert", "{}");
  auto run = std::async(std::launch::async, [&] { return sync_to_cloud(db, state); });
  arrived.get_future().wait();
  // The upload holds no database lock while it waits for the service.
  auto status = get_sync_status(db, state);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->pending, 1u);
  ASSERT_TRUE(register_fcm_token(db, state, "t"));
  release.set_value();
  EXPECT_EQ(*run.get(), 1u);
}

TEST(Upload, ParallelRunsDeliverEachItemOnce) {
  std::mutex mutex;
  std::map<std::string, int> seen;
  auto s = std::make_unique<httplib::Server>();
  s->Post("/measurements", [&](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard lock(mutex);
    ++seen[req.body];
    res.status = 200;
  });
  Loopback cloud(std::move(s));
  SyncDb db;
  SyncState state;
  db.configure(cloud.base(), "k");
  for (int i = 0; i < 20; ++i) db.queue("measurement", "upsert", R"({"i":)" + std::to_string(i) + "}");
  auto a = std::async(std::launch::async, [&] { return sync_to_cloud(db, state); });
  auto b = std::async(std::launch::async, [&] { return sync_to_cloud(db, state); });
  EXPECT_EQ(*a.get() + *b.get(), 20u);
  EXPECT_EQ(seen.size(), 20u);
  for (const auto& [body, n] : seen) EXPECT_EQ(n, 1) << body;
}

TEST(Upload, APoisonedLockAtWriteBackChangesNoRow) {
  Loopback cloud(cloud_by_payload());
  SyncDb db;
  SyncState state;
  db.configure(cloud.base(), "k");
  db.queue("recipe", "upsert", "{}");
  db.queue("recipe", "upsert", R"({"want":500})");
  db.poison_after(1);
  auto r = sync_to_cloud(db, state);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), testing::kPoisoned);
  db.poison_after(-1);
  EXPECT_EQ(cloud.received().size(), 2u);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sync_queue WHERE retry_count = 0"), "2");
}

std::vector<std::string> bodies_of(const std::vector<RawRequest>& requests) {
  std::vector<std::string> bodies;
  for (const auto& r : requests) bodies.push_back(r.body);
  return bodies;
}

void queue_numbered(SyncDb& db, int n) {
  for (int i = 0; i < n; ++i) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2026-01-01 00:00:%02d", i);
    db.queue("measurement", "upsert", R"({"i":)" + std::to_string(i) + "}", stamp);
  }
}

TEST(Upload, AnItemWithoutAnAnswerFailsAndIsNeverSentAgain) {
  // The second request's connection is closed once the request has arrived.
  RawServer cloud([](std::size_t index, const RawRequest&) -> std::optional<RawServer::Reply> {
    if (index == 1) return std::nullopt;
    return RawServer::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false};
  });
  SyncDb db;
  SyncState state;
  db.configure(cloud.base(), "k");
  queue_numbered(db, 3);
  auto sent = sync_to_cloud(db, state);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, 1u);
  // No answer at all ends the run there; the item after it waits for the next run untouched.
  EXPECT_EQ(bodies_of(cloud.received()), (std::vector<std::string>{R"({"i":0})", R"({"i":1})"}));
  EXPECT_EQ(row_of(db, R"({"i":1})").retry_count, "1");
  EXPECT_EQ(row_of(db, R"({"i":1})").last_error,
            "error sending request for url (" + cloud.base() + "/measurements)");
  EXPECT_EQ(row_of(db, R"({"i":2})").retry_count, "0");
  EXPECT_EQ(row_of(db, R"({"i":2})").last_error, "<null>");
  EXPECT_EQ(get_sync_status(db, state)->pending, 2u);
}

TEST(Upload, ACloudThatClosesEachConnectionAfterItsAnswerGetsEveryItemOnce) {
  // Its answers do not say that it closes, as when a server's keep-alive ends.
  RawServer cloud([](std::size_t, const RawRequest&) {
    return std::optional(RawServer::Reply{.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
                                          .close_as_next_arrives = true});
  });
  SyncDb db;
  SyncState state;
  db.configure(cloud.base(), "k");
  queue_numbered(db, 20);
  auto sent = sync_to_cloud(db, state);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, 20u);
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(R"({"i":)" + std::to_string(i) + "}");
  EXPECT_EQ(bodies_of(cloud.received()), expected);
  EXPECT_EQ(get_sync_status(db, state)->pending, 0u);
}

TEST(Upload, AServiceOutOfReachEndsTheRunAtTheItemThatFoundIt) {
  // A server of the case, kept running while the case lasts, and how many requests reached it.
  struct Target {
    std::string base;
    std::function<std::size_t()> requests;
  };
  // Answers the first item, then fails the second one as `how` says.
  auto answers_once = [](std::optional<RawServer::Reply> how) {
    auto server = std::make_shared<RawServer>(
        [how](std::size_t index, const RawRequest&) -> std::optional<RawServer::Reply> {
          if (index == 0) return RawServer::Reply{.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"};
          return how;
        });
    return Target{server->base(), [server] { return server->received().size(); }};
  };
  struct Case {
    const char* name;
    std::function<Target()> start;
    std::size_t answered;  // items delivered before the one that fails
    std::size_t arrived;   // requests that reached the server
    bool holds = false;    // the server keeps the request without a word
  };
  const Case cases[] = {
      {"accepts and never answers",
       [] {
         auto silent = std::make_shared<testing::SilentListener>();
         return Target{"http://127.0.0.1:" + std::to_string(silent->port()), [silent] {
                         // The listener's own thread takes the connection, which on a busy
                         // machine can come after the client has given up on it.
                         for (int i = 0; i < 2000 && silent->accepted() == 0; ++i) {
                           std::this_thread::sleep_for(std::chrono::milliseconds(10));
                         }
                         return silent->accepted();
                       }};
       },
       0, 1, true},
      {"refuses",
       [] {
         return Target{"http://127.0.0.1:" + std::to_string(testing::closed_port()),
                       [] { return std::size_t{0}; }};
       },
       0, 0},
      {"resets before a byte of its answer",
       [&] { return answers_once(RawServer::Reply{.bytes = "", .reset = true}); }, 1, 2},
      // A connection closed before a byte of its answer: AnItemWithoutAnAnswerFailsAndIsNeverSentAgain.
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Target cloud = c.start();
    SyncDb db;
    HttpOptions http;
    // How long the silent server holds an item; no outcome depends on it. The other servers
    // keep the default, so that a slow answer to the first item never reads as a silence.
    if (c.holds) http.limits.stall = std::chrono::milliseconds(250);
    SyncState state(nullptr, http);
    db.configure(cloud.base, "k");
    queue_numbered(db, 4);
    auto sent = sync_to_cloud(db, state);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(*sent, c.answered);
    EXPECT_EQ(cloud.requests(), c.arrived);
    const std::string failed = R"({"i":)" + std::to_string(c.answered) + "}";
    EXPECT_EQ(row_of(db, failed).retry_count, "1");
    EXPECT_EQ(row_of(db, failed).last_error,
              "error sending request for url (" + cloud.base + "/measurements)");
    // The items after it were not tried and are as they were.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sync_queue WHERE retry_count = 0 AND "
                        "last_error IS NULL AND payload_json > " + SyncDb::quote(failed)),
              std::to_string(3 - c.answered));
    EXPECT_EQ(get_sync_status(db, state)->pending, 4u - c.answered);
  }
}

TEST(Upload, AFailedAnswerFailsItsItemOnly) {
  using Reply = RawServer::Reply;
  struct Case {
    const char* name;
    Reply answer;  // to every item
    Reply failure;  // to the second item
    std::string last_error;  // with BASE for the server's address
  };
  const Case cases[] = {
      // No length, then bytes until the client goes away.
      {"answers without end", Reply{.bytes = "HTTP/1.1 200 OK\r\n\r\n", .endless = true},
       Reply{.bytes = "HTTP/1.1 500 Internal Server Error\r\n\r\n", .endless = true},
       "HTTP 500 Internal Server Error"},
      {"an answer that is not HTTP", Reply{.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
       Reply{.bytes = "hello there"}, "error sending request for url (BASE/measurements)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer cloud([&c](std::size_t index, const RawRequest&) {
      return std::optional(index == 1 ? c.failure : c.answer);
    });
    SyncDb db;
    SyncState state;
    db.configure(cloud.base(), "k");
    queue_numbered(db, 3);
    auto sent = sync_to_cloud(db, state);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(*sent, 2u);
    EXPECT_EQ(cloud.received().size(), 3u);
    std::string last_error = c.last_error;
    if (const auto at = last_error.find("BASE"); at != std::string::npos) {
      last_error.replace(at, 4, cloud.base());
    }
    EXPECT_EQ(row_of(db, R"({"i":1})").retry_count, "1");
    EXPECT_EQ(row_of(db, R"({"i":1})").last_error, last_error);
    EXPECT_EQ(get_sync_status(db, state)->pending, 1u);
  }
}

TEST(Upload, TheStatusDecidesWithoutWaitingForTheBody) {
  // Every answer announces 1,000 bytes, sends 10 and falls silent with the connection open;
  // the recipes' path first redirects to the measurements' one the same way.
  RawServer cloud([](std::size_t, const RawRequest& req) -> std::optional<RawServer::Reply> {
    const std::string stalled = "Content-Length: 1000\r\n\r\n0123456789";
    if (req.head.starts_with("POST /recipes ")) {
      return RawServer::Reply{
          "HTTP/1.1 307 Temporary Redirect\r\nLocation: /measurements\r\n" + stalled, false};
    }
    const bool fail = req.body.find("want") != std::string::npos;
    return RawServer::Reply{
        (fail ? "HTTP/1.1 500 Internal Server Error\r\n" : "HTTP/1.1 200 OK\r\n") + stalled, false};
  });
  SyncDb db;
  HttpOptions http;
  // Twice the bound below, which a busy machine meets with room to spare: waiting for even
  // one body breaks it.
  http.limits.stall = std::chrono::seconds(40);
  SyncState state(nullptr, http);
  db.configure(cloud.base(), "k");
  db.queue("measurement", "upsert", R"({"i":0})", "2026-01-01 00:00:00");
  db.queue("measurement", "upsert", R"({"want":500})", "2026-01-01 00:00:01");
  db.queue("recipe", "upsert", R"({"i":2})", "2026-01-01 00:00:02");
  const auto started = std::chrono::steady_clock::now();
  auto sent = sync_to_cloud(db, state);
  // Waiting for the bodies would take the stall limit for each of the four answers.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, 2u);
  EXPECT_EQ(cloud.received().size(), 4u);
  EXPECT_EQ(row_of(db, R"({"want":500})").last_error, "HTTP 500 Internal Server Error");
  EXPECT_EQ(get_sync_status(db, state)->pending, 1u);
}

TEST(Upload, EachDeliveredRowIsDeletedOnItsOwn) {
  Loopback cloud(cloud_by_payload());
  SyncDb db;
  SyncState state;
  db.configure(cloud.base(), "k");
  // One row refuses its delete at once; another lets it through but breaks a constraint that
  // is checked only when the change is committed.
  db.exec(R"sql(
    CREATE TABLE keeper (id INTEGER PRIMARY KEY);
    CREATE TABLE kept_ref (ref INTEGER REFERENCES keeper(id) DEFERRABLE INITIALLY DEFERRED);
    CREATE TRIGGER refuse BEFORE DELETE ON sync_queue WHEN old.payload_json = '{"refuse":1}'
    BEGIN SELECT RAISE(ABORT, 'refused'); END;
    CREATE TRIGGER late AFTER DELETE ON sync_queue WHEN old.payload_json = '{"late":1}'
    BEGIN INSERT INTO kept_ref VALUES (42); END;
  )sql");
  const char* payloads[] = {R"({"i":0})", R"({"refuse":1})", R"({"i":2})", R"({"late":1})",
                            R"({"i":4})", R"({"want":500})"};
  int second = 0;
  for (const char* p : payloads) {
    db.queue("recipe", "upsert", p, "2026-01-01 00:00:0" + std::to_string(second++));
  }
  auto sent = sync_to_cloud(db, state);
  ASSERT_TRUE(sent) << sent.error();
  // A row whose delete failed still counts as delivered, and is sent again by the next run.
  EXPECT_EQ(*sent, 5u);
  EXPECT_EQ(db.scalar("SELECT group_concat(payload_json, ' ') FROM "
                      "(SELECT payload_json FROM sync_queue ORDER BY id)"),
            R"({"refuse":1} {"late":1} {"want":500})");
  EXPECT_EQ(row_of(db, R"({"refuse":1})").retry_count, "0");
  EXPECT_EQ(row_of(db, R"({"want":500})").retry_count, "1");
}

TEST(Upload, AMovedServiceGetsTheSamePostsUnless303SaysTheyWereHandled) {
  // The new address answers a GET with 200 (a list or a landing page); one kind of it takes
  // POSTs as well, the other refuses them.
  auto new_address = [](bool takes_posts) {
    auto s = std::make_unique<httplib::Server>();
    s->Get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    s->Post(R"(/.*)", [takes_posts](const httplib::Request&, httplib::Response& res) {
      res.status = takes_posts ? 200 : 405;
    });
    return s;
  };
  const std::string tokens[] = {"t0", "t1", "t2"};
  std::vector<std::string> payloads;
  for (const auto& t : tokens) {
    payloads.push_back(R"({"device_id":"local-default","platform":"windows","token":")" + t + R"("})");
  }
  for (int status : {301, 302, 303, 307, 308}) {
    for (bool takes_posts : {true, false}) {
      const std::string name = std::to_string(status) + (takes_posts ? " to POST and GET" : " to GET only");
      Loopback moved(new_address(takes_posts));
      Loopback cloud(testing::moved_to(status, moved.base()));
      SyncDb db;
      SyncState state;
      db.configure(cloud.base(), "k");
      for (const auto& t : tokens) ASSERT_TRUE(register_fcm_token(db, state, t)) << name;
      auto sent = sync_to_cloud(db, state);
      ASSERT_TRUE(sent) << name << ": " << sent.error();

      // The configured address always got the bodies; the new one gets them too, as POSTs,
      // unless 303 handed on only the result to fetch.
      auto first = cloud.received();
      ASSERT_EQ(first.size(), 3u) << name;
      auto got = moved.received();
      ASSERT_EQ(got.size(), 3u) << name;
      for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(first[i].body, payloads[i]) << name;
        EXPECT_EQ(got[i].path, "/fcm/token") << name;
        EXPECT_EQ(got[i].method, status == 303 ? "GET" : "POST") << name;
        EXPECT_EQ(got[i].body, status == 303 ? "" : payloads[i]) << name;
        EXPECT_FALSE(got[i].has_header("X-API-Key")) << name;  // another origin
      }
      // An item counts as delivered only once its body was taken.
      const bool delivered = status == 303 || takes_posts;
      EXPECT_EQ(*sent, delivered ? 3u : 0u) << name;
      EXPECT_EQ(get_sync_status(db, state)->pending, delivered ? 0u : 3u) << name;
      if (!delivered) {
        for (const auto& p : payloads) {
          EXPECT_EQ(row_of(db, p).retry_count, "1") << name;
          EXPECT_EQ(row_of(db, p).last_error, "HTTP 405 Method Not Allowed") << name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kalvex::sync
