#include <gtest/gtest.h>

#include "loopback.hpp"
#include "sync/cloud_sync.hpp"
#include "sync_db.hpp"

namespace kalvex::sync {
namespace {

using testing::CannedServer;
using testing::Loopback;
using testing::SyncDb;
using Json = nlohmann::ordered_json;
using namespace std::string_literals;

struct Answer {
  int status;
  std::string body;
};

// A cloud whose /dev-request answers with whatever the current case sets.
struct DevCloud {
  std::mutex mutex;
  Answer answer{200, ""};
  std::unique_ptr<Loopback> server;

  DevCloud() {
    auto s = std::make_unique<httplib::Server>();
    s->Post("/dev-request", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      res.status = answer.status;
      res.set_content(answer.body, "application/json");
    });
    server = std::make_unique<Loopback>(std::move(s));
  }
  void set(Answer a) {
    std::lock_guard lock(mutex);
    answer = std::move(a);
  }
};

std::string reply_text(const std::expected<std::string, std::string>& r) {
  return r ? "ok:" + *r : "err:" + r.error();
}

TEST(DevRequest, TheAnswerDecidesTheReply) {
  DevCloud cloud;
  SyncDb db;
  SyncState state;
  db.configure(cloud.server->base(), "k");
  const std::pair<Answer, std::string> cases[] = {
      {{200, R"({"data":{"request_id":"REQ-7"}})"}, "ok:REQ-7"},
      {{200, "\xEF\xBB\xBF{\"data\":{\"request_id\":\"REQ-8\"}}"}, "ok:REQ-8"},
      {{400, "\xEF\xBB\xBF{\"error\":\"bom\"}"}, "err:bom"},
      {{201, R"({"data":{"request_id":5}})"}, "ok:접수 완료"},
      {{201, ""}, "ok:접수 완료"},
      {{200, R"([{"data":{"request_id":"x"}}])"}, "ok:접수 완료"},
      {{200, R"({"data":"REQ"})"}, "ok:접수 완료"},
      {{200, R"({"data":{"request_id":"R"},"error":"ignored"})"}, "ok:R"},
      {{400, R"({"error":"연락처가 필요합니다"})"}, "err:연락처가 필요합니다"},
      {{400, R"({"error":{"message":"x"}})"}, "err:서버 오류"},
      {{500, "<html>oops</html>"}, "err:서버 오류"},
      {{300, R"({"error":"multiple"})"}, "err:multiple"},
      {{404, ""}, "err:서버 오류"},
      // The answer is read to its end: what follows a NUL byte makes it no JSON.
      {{200, "{\"data\":{\"request_id\":\"E\"}}\0garbage"s}, "ok:접수 완료"},
      {{200, "{\"data\":{\"request_id\":\"E\"}}\0"s}, "ok:접수 완료"},
      {{400, "{\"error\":\"E\"}\0garbage"s}, "err:서버 오류"},
      {{200, R"({"data":{"request_id":"E\u0000F"}})"}, "ok:E\0F"s},
  };
  for (const auto& [answer, expected] : cases) {
    cloud.set(answer);
    EXPECT_EQ(reply_text(submit_dev_request(db, state, Json::object())), expected)
        << answer.status << " " << answer.body;
  }
}

TEST(DevRequest, ABodyCutShortCountsAsEmpty) {
  SyncDb db;
  SyncState state;
  const std::pair<std::string, std::string> cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n{\"data\":{\"request_id\":\"REQ-1\"}}",
       "ok:접수 완료"},
      {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 200\r\n\r\n{\"error\":\"half",
       "err:서버 오류"},
  };
  for (const auto& [response, expected] : cases) {
    CannedServer cloud(response);
    db.configure(cloud.base(), "k");
    EXPECT_EQ(reply_text(submit_dev_request(db, state, Json::object())), expected);
  }
}

TEST(DevRequest, AnAnswerWithoutEndIsReadNoFurtherThanTheLimit) {
  // No length, then bytes until the client goes away: a body that cannot be read, so the
  // status alone decides.
  const std::pair<std::string, std::string> cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n{\"data\":{\"request_id\":\"R\",\"pad\":\"", "ok:접수 완료"},
      {"HTTP/1.1 500 Internal Server Error\r\n\r\n{\"error\":\"", "err:서버 오류"},
  };
  for (const auto& [head, expected] : cases) {
    testing::RawServer cloud([head](std::size_t, const testing::RawRequest&) {
      return std::optional(testing::RawServer::Reply{.bytes = head, .endless = true});
    });
    SyncDb db;
    SyncState state;
    db.configure(cloud.base(), "k");
    EXPECT_EQ(reply_text(submit_dev_request(db, state, Json::object())), expected);
  }
}

TEST(DevRequest, AnAnswerOverTheLimitCountsAsUnreadAndItsStatusDecides) {
  DevCloud cloud;
  SyncDb db;
  SyncState state;
  db.configure(cloud.server->base(), "k");
  // Valid JSON that would name an identifier or an error, padded to the size given.
  auto padded = [](std::string head, std::size_t size) {
    head += ",\"pad\":\"";
    head += std::string(size - head.size() - 2, 'x');
    return head + "\"}";
  };
  const std::size_t two_mib = std::size_t{2} << 20;
  const std::pair<Answer, std::string> cases[] = {
      // The request was taken: the form must not invite a second send.
      {{200, padded(R"({"data":{"request_id":"REQ-BIG"})", two_mib)}, "ok:접수 완료"},
      {{201, padded(R"({"data":{"request_id":"REQ-BIG"})", two_mib)}, "ok:접수 완료"},
      {{500, padded(R"({"error":"too big to read")", two_mib)}, "err:서버 오류"},
      // Up to the limit the answer is read as ever.
      {{200, padded(R"({"data":{"request_id":"REQ-1MIB"})", kMaxReplyBodyBytes)}, "ok:REQ-1MIB"},
      {{500, padded(R"({"error":"read")", kMaxReplyBodyBytes)}, "err:read"},
  };
  for (const auto& [answer, expected] : cases) {
    SCOPED_TRACE(std::to_string(answer.status) + " with " + std::to_string(answer.body.size()));
    ASSERT_TRUE(nlohmann::json::accept(answer.body));
    cloud.set(answer);
    EXPECT_EQ(reply_text(submit_dev_request(db, state, Json::object())), expected);
  }
}

TEST(DevRequest, FailuresBeforeAnAnswer) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  const std::pair<std::string, std::string> cases[] = {
      {closed, "err:전송 실패: error sending request for url (" + closed + "/dev-request)"},
      {"not a url", "err:전송 실패: builder error"},
      {"", "err:클라우드 API 미설정. 설정 페이지에서 API URL과 키를 입력하세요."},
  };
  for (const auto& [url, expected] : cases) {
    SyncDb db;
    SyncState state;
    db.configure(url, "k");
    EXPECT_EQ(reply_text(submit_dev_request(db, state, Json::object())), expected);
  }
  // A key of its own but no address: not configured either.
  SyncDb db;
  SyncState state;
  db.configure(closed, "");
  EXPECT_EQ(reply_text(submit_dev_request(db, state, Json::object())),
            "err:클라우드 API 미설정. 설정 페이지에서 API URL과 키를 입력하세요.");
}

TEST(DevRequest, SendsThePayloadWithSortedKeysAndALargeAttachmentIntact) {
  DevCloud cloud;
  cloud.set({200, R"({"data":{"request_id":"R-1"}})"});
  SyncDb db;
  SyncState state;
  db.configure(cloud.server->base(), "dev-key");
  Json payload = Json::object();
  payload["device_name"] = "THW-9";
  payload["contact_name"] = "김연구";
  payload["baud_rate"] = nullptr;
  payload["data_b64"] = std::string(4 * 1024 * 1024, 'Q');
  payload["comm_type"] = "USB-CDC";
  auto r = submit_dev_request(db, state, payload);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "R-1");
  auto got = cloud.server->received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header("X-API-Key"), "dev-key");
  const std::string expected = R"({"baud_rate":null,"comm_type":"USB-CDC","contact_name":"김연구","data_b64":")" +
                               std::string(4 * 1024 * 1024, 'Q') + R"(","device_name":"THW-9"})";
  EXPECT_TRUE(got[0].body == expected) << got[0].body.substr(0, 120);
}

TEST(DevRequest, AMovedServiceGetsTheSamePostUnless303SaysItWasHandled) {
  // The new address names the method it was asked with as the request's id.
  auto s = std::make_unique<httplib::Server>();
  auto answer = [](const httplib::Request& req, httplib::Response& res) {
    res.status = 200;
    res.set_content(R"({"data":{"request_id":")" + req.method + "\"}}", "application/json");
  };
  s->Post("/dev-request", answer);
  s->Get("/dev-request", answer);
  Loopback moved(std::move(s));
  Json payload = Json::object();
  payload["device_name"] = "THW-9";
  payload["contact_name"] = "김연구";
  const std::string body = R"({"contact_name":"김연구","device_name":"THW-9"})";
  for (int status : {301, 302, 303, 307, 308}) {
    moved.clear();
    Loopback cloud(testing::moved_to(status, moved.base()));
    SyncDb db;
    SyncState state;
    db.configure(cloud.base(), "k");
    const bool turned = status == 303;
    EXPECT_EQ(reply_text(submit_dev_request(db, state, payload)), turned ? "ok:GET" : "ok:POST")
        << status;
    auto got = moved.received();
    ASSERT_EQ(got.size(), 1u) << status;
    EXPECT_EQ(got[0].body, turned ? "" : body) << status;
    EXPECT_EQ(got[0].has_header("Content-Type"), !turned) << status;
    ASSERT_EQ(cloud.received().size(), 1u) << status;
    EXPECT_EQ(cloud.received()[0].body, body) << status;
  }
}

}  // namespace
}  // namespace kalvex::sync
