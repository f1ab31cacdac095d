#include "sync/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "loopback.hpp"

namespace kalvex::sync {
namespace {

using testing::CannedServer;
using testing::Loopback;
using testing::RawRequest;
using testing::RawServer;
using testing::SilentListener;

std::string temp_dir() {
  auto dir = std::filesystem::temp_directory_path() /
             ("kalvex-http-" + std::to_string(::getpid()) + "-" +
              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  return dir.string();
}

HttpOptions short_limits() {
  HttpOptions o;
  o.limits.connect = std::chrono::milliseconds(300);
  o.limits.stall = std::chrono::milliseconds(200);
  return o;
}

// A server with the routes the cases below need; `extra` adds routes that win over them.
std::unique_ptr<httplib::Server> cloud_routes(
    const std::function<void(httplib::Server&)>& extra = {}) {
  auto s = std::make_unique<httplib::Server>();
  if (extra) extra(*s);
  s->Post(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
  });
  s->Post(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.status = 200;
    } else {
      res.status = 307;
      res.set_header("Location", "/hop/" + std::to_string(n - 1));
    }
  });
  s->Post(R"(/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_header("Location", "/echo");
  });
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.status = 200;
    res.set_content(req.method + " " + req.body, "text/plain");
  };
  s->Post("/echo", echo);
  s->Get("/echo", echo);
  s->Post(R"(/.*)", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  return s;
}

TEST(HttpClient, PostsTheJsonBodyWithTheKeyAndNothingElseOfOurOwn) {
  Loopback cloud(cloud_routes());
  auto client = make_http_client();
  auto r = client->post_json(cloud.base() + "/fcm/token", "k-123", R"({"a":1})", false);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  auto got = cloud.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/fcm/token");
  EXPECT_EQ(got[0].body, R"({"a":1})");
  EXPECT_EQ(got[0].header("Content-Type"), "application/json");
  EXPECT_EQ(got[0].header("X-API-Key"), "k-123");
  EXPECT_EQ(got[0].header("Accept"), "*/*");
  EXPECT_FALSE(got[0].has_header("Expect"));
}

TEST(HttpClient, JoinsTheAddressAsPlainText) {
  Loopback cloud(cloud_routes());
  auto client = make_http_client();
  ASSERT_TRUE(client->post_json(cloud.base() + "//fcm/token", "k", "null", false));
  ASSERT_EQ(cloud.received().size(), 1u);
  EXPECT_EQ(cloud.received()[0].path, "//fcm/token");
}

TEST(HttpClient, ReportsEveryStatusUnchanged) {
  Loopback cloud(cloud_routes());
  auto client = make_http_client();
  for (int status : {200, 201, 204, 299, 300, 400, 404, 500, 599}) {
    auto r = client->post_json(cloud.base() + "/status/" + std::to_string(status), "k", "{}", false);
    ASSERT_TRUE(r) << status << ": " << r.error().text;
    EXPECT_EQ(r->status, status);
  }
}

TEST(HttpClient, StatusTextsComeFromOurTableNotTheServer) {
  const std::pair<int, const char*> cases[] = {
      {404, "HTTP 404 Not Found"},
      {500, "HTTP 500 Internal Server Error"},
      {300, "HTTP 300 Multiple Choices"},
      {599, "HTTP 599 <unknown status code>"},
      {299, "HTTP 299 <unknown status code>"},
  };
  for (auto [status, text] : cases) EXPECT_EQ(status_failure_text(status), text);

  CannedServer liar("HTTP/1.1 404 Everything Is Fine\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  auto r = make_http_client()->post_json(liar.base() + "/x", "k", "{}", false);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(status_failure_text(r->status), "HTTP 404 Not Found");
}

TEST(HttpClient, FailureTextsNameTheAddressWhenItParsed) {
  const int port = testing::closed_port();
  const std::string closed = "http://127.0.0.1:" + std::to_string(port) + "/fcm/token";
  Loopback cloud(cloud_routes());
  struct Case {
    std::string url;
    std::string key;
    std::string text;
    bool unreachable = false;
  };
  const Case cases[] = {
      {closed, "k", "error sending request for url (" + closed + ")", true},
      {"not a url/fcm/token", "k", "builder error"},
      {"ftp://127.0.0.1/fcm/token", "k", "builder error for url (ftp://127.0.0.1/fcm/token)"},
      {"http://", "k", "builder error"},
      // A control byte in the key or the address would start a header line of its own.
      {cloud.base() + "/x", "k\r\nX-Injected: 1", "builder error for url (" + cloud.base() + "/x)"},
      {cloud.base() + "/x", "k\n", "builder error for url (" + cloud.base() + "/x)"},
      {cloud.base() + "/x\r\nX-Injected: 1", "k", "builder error"},
  };
  auto client = make_http_client();
  for (const auto& c : cases) {
    auto r = client->post_json(c.url, c.key, "{}", false);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().text, c.text) << c.url;
    EXPECT_EQ(r.error().unreachable, c.unreachable) << c.url;
  }
  EXPECT_TRUE(cloud.received().empty());
}

// A user name and password in the address still go to the server, as its Basic credentials,
// but no failure text names them: the texts are stored in the queue and shown to the user.
TEST(HttpClient, FailureTextsNameTheAddressWithoutItsCredentials) {
  CannedServer not_http("hello there");
  Loopback cloud(cloud_routes());
  const std::string raw_host = "127.0.0.1:" + std::to_string(not_http.port());
  const std::string cloud_host = "127.0.0.1:" + std::to_string(cloud.port());
  struct Kind {
    std::string scheme;
    std::string host;
    std::string path;
    std::string key;
    std::string text;  // up to " for url ("
    std::string shown_path;
  };
  const Kind kinds[] = {
      // The request reached the server, and what came back is no HTTP.
      {"http", raw_host, "/x", "k", "error sending request", "/x"},
      // Eleven hops, one too many: the text names the last address reached.
      {"http", cloud_host, "/hop/11", "k", "error following redirect", "/hop/1"},
      {"ftp", raw_host, "/x", "k", "builder error", "/x"},
      {"http", raw_host, "/x", "k\n", "builder error", "/x"},
  };
  auto client = make_http_client();
  for (const auto& c : testing::address_credentials()) {
    for (const auto& kind : kinds) {
      const std::string url = kind.scheme + "://" + c.userinfo + kind.host + kind.path;
      SCOPED_TRACE(url);
      cloud.clear();
      const auto before = not_http.received().size();
      auto r = client->post_json(url, kind.key, "{}", false);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, kind.text + " for url (" + kind.scheme + "://" + kind.host +
                                    kind.shown_path + ")");
      if (kind.text == "builder error") {
        // Refused before anything was sent.
        EXPECT_EQ(not_http.received().size(), before);
        EXPECT_TRUE(cloud.received().empty());
        continue;
      }
      std::string authorization;
      if (kind.host == raw_host) {
        const auto raw = not_http.received();
        ASSERT_EQ(raw.size(), before + 1);
        authorization = testing::header_in(raw.back().head, "Authorization");
      } else {
        const auto hops = cloud.received();
        ASSERT_EQ(hops.size(), 11u);
        authorization = hops.front().header("Authorization");
      }
      EXPECT_EQ(authorization, testing::authorization_for(c));
    }
  }
}

TEST(HttpClient, ARedirectsCredentialsAreLeftOutOfTheTextToo) {
  CannedServer not_http("hello there");
  const std::string target = "127.0.0.1:" + std::to_string(not_http.port());
  Loopback cloud(testing::moved_to(307, "http://bob:hunter2@" + target));
  auto r = make_http_client()->post_json(cloud.base() + "/y", "k", "{}", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "error sending request for url (http://" + target + "/y)");
  EXPECT_EQ(not_http.received().size(), 1u);
}

TEST(HttpClient, FollowsRedirectsAsTheStatusAsks) {
  Loopback cloud(cloud_routes());
  auto client = make_http_client();
  // Only 303 turns the POST into a GET of the result; every other redirect carries the same
  // POST, body and headers to the new address.
  const std::pair<int, std::string> cases[] = {
      {301, R"(POST {"x":1})"}, {302, R"(POST {"x":1})"}, {303, "GET "},
      {307, R"(POST {"x":1})"}, {308, R"(POST {"x":1})"},
  };
  for (const auto& [status, echoed] : cases) {
    cloud.clear();
    auto r = client->post_json(cloud.base() + "/redirect/" + std::to_string(status), "k",
                               R"({"x":1})", true);
    ASSERT_TRUE(r) << status << ": " << r.error().text;
    EXPECT_EQ(r->status, 200) << status;
    EXPECT_EQ(r->body, echoed) << status;
    auto got = cloud.received();
    ASSERT_EQ(got.size(), 2u) << status;
    EXPECT_EQ(got[1].header("X-API-Key"), "k") << status;  // same origin keeps the key
    EXPECT_EQ(got[1].has_header("Content-Type"), status != 303) << status;
  }
}

TEST(HttpClient, FollowsTenRedirectsButNotEleven) {
  Loopback cloud(cloud_routes());
  auto client = make_http_client();
  auto ten = client->post_json(cloud.base() + "/hop/10", "k", "{}", false);
  ASSERT_TRUE(ten) << ten.error().text;
  EXPECT_EQ(ten->status, 200);

  auto eleven = client->post_json(cloud.base() + "/hop/11", "k", "{}", false);
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().text, "error following redirect for url (" + cloud.base() + "/hop/1)");
}

TEST(HttpClient, DropsTheKeyWhenARedirectLeavesTheService) {
  Loopback elsewhere(cloud_routes());
  const std::string target = elsewhere.base() + "/echo";
  Loopback cloud(cloud_routes([target](httplib::Server& s) {
    s.Post("/away", [target](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", target);
    });
  }));
  auto r = make_http_client()->post_json(cloud.base() + "/away", "secret-key", "{}", false);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  auto got = elsewhere.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].has_header("X-API-Key"));
  EXPECT_EQ(got[0].body, "{}");
}

TEST(HttpClient, AnAnswerThatIsNotHttpIsASendingError) {
  const std::string answers[] = {
      "hello there",
      "HTTP/1.1 20 OK\r\nContent-Length: 0\r\n\r\n",
      std::string("\x15\x03\x03\x00\x02\x02\x46", 7),  // a TLS alert
  };
  // The default limits: a short one could pass before a busy server's answer arrives, and a
  // time-out would read as a service out of reach.
  auto client = make_http_client();
  for (const auto& answer : answers) {
    CannedServer server(answer);
    auto r = client->post_json(server.base() + "/x", "k", "{}", false);
    ASSERT_FALSE(r) << answer;
    EXPECT_EQ(r.error().text, "error sending request for url (" + server.base() + "/x)") << answer;
    // Something answered: the service is there.
    EXPECT_FALSE(r.error().unreachable) << answer;
  }
}

TEST(HttpClient, AConnectionThatFailsBeforeAnyAnswerMeansTheServiceIsOutOfReach) {
  // The request arrives, then the connection ends without a byte back.
  const RawServer::Reply ends[] = {{.bytes = ""}, {.bytes = "", .reset = true}};
  for (const auto& end : ends) {
    RawServer server([end](std::size_t, const RawRequest&) { return std::optional(end); });
    auto r = make_http_client()->post_json(server.base() + "/x", "k", "{}", false);
    ASSERT_FALSE(r) << end.reset;
    EXPECT_EQ(r.error().text, "error sending request for url (" + server.base() + "/x)");
    EXPECT_TRUE(r.error().unreachable) << end.reset;
    EXPECT_EQ(server.received().size(), 1u);
  }
}

TEST(HttpClient, EveryRequestGoesOutOnAConnectionOfItsOwn) {
  // Closes each connection after its answer, which says nothing of closing.
  RawServer cloud([](std::size_t, const RawRequest&) {
    return std::optional(RawServer::Reply{.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
                                          .close_as_next_arrives = true});
  });
  auto client = make_http_client();
  for (int i = 0; i < 20; ++i) {
    auto r = client->post_json(cloud.base() + "/x", "k", "{\"i\":" + std::to_string(i) + "}", false);
    ASSERT_TRUE(r) << i << ": " << r.error().text;
    EXPECT_EQ(r->status, 200);
  }
  EXPECT_EQ(cloud.received().size(), 20u);
}

TEST(HttpClient, ReadsABodyOfUpTo1MiBAndNoMore) {
  // Past the limit the body counts as one that could not be read; the status still came.
  const std::size_t sizes[] = {kMaxReplyBodyBytes, kMaxReplyBodyBytes + 1};
  for (const int status : {200, 500}) {
    for (const std::size_t size : sizes) {
      SCOPED_TRACE(std::to_string(status) + " with " + std::to_string(size) + " bytes");
      CannedServer server("HTTP/1.1 " + status_failure_text(status).substr(5) +
                          "\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
                          std::string(size, 'b'));
      auto r = make_http_client()->post_json(server.base() + "/x", "k", "{}", true);
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(r->status, status);
      EXPECT_EQ(r->body_complete, size == kMaxReplyBodyBytes);
      EXPECT_EQ(r->body.size(), size == kMaxReplyBodyBytes ? size : 0u);
    }
  }
  // No length and bytes without end: reading stops at the limit. The upload reads no body at
  // all and takes the status alone.
  RawServer endless([](std::size_t, const RawRequest&) {
    return std::optional(RawServer::Reply{.bytes = "HTTP/1.1 200 OK\r\n\r\n", .endless = true});
  });
  auto r = make_http_client()->post_json(endless.base() + "/x", "k", "{}", true);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->body_complete);
  EXPECT_TRUE(r->body.empty());
  auto status = make_http_client()->post_json(endless.base() + "/x", "k", "{}", false);
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(status->status, 200);
}

TEST(HttpClient, ReadsTheBodyAndNoticesWhenItIsCutShort) {
  CannedServer whole("HTTP/1.1 201 Created\r\nContent-Length: 7\r\nConnection: close\r\n\r\n{\"a\":1}");
  auto r = make_http_client()->post_json(whole.base() + "/x", "k", "{}", true);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 201);
  EXPECT_TRUE(r->body_complete);
  EXPECT_EQ(r->body, "{\"a\":1}");

  CannedServer cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"data\":{\"req");
  auto c = make_http_client()->post_json(cut.base() + "/x", "k", "{}", true);
  ASSERT_TRUE(c) << c.error().text;
  EXPECT_EQ(c->status, 200);
  EXPECT_FALSE(c->body_complete);
}

TEST(HttpClient, SendsAMultiMegabyteBodyIntact) {
  Loopback cloud(cloud_routes());
  std::string body = "\"";
  body.append(6 * 1024 * 1024, 'A');
  body += "\"";
  auto r = make_http_client()->post_json(cloud.base() + "/big", "k", body, false);
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_EQ(cloud.received().size(), 1u);
  EXPECT_TRUE(cloud.received()[0].body == body);
}

TEST(HttpClient, GivesUpOnASilentServer) {
  SilentListener silent;
  auto client = make_http_client(short_limits());
  const auto started = std::chrono::steady_clock::now();
  // Plain HTTP: connected at once, then no answer (the stall limit).
  const std::string plain = "http://127.0.0.1:" + std::to_string(silent.port()) + "/fcm/token";
  auto r = client->post_json(plain, "k", "{}", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "error sending request for url (" + plain + ")");
  EXPECT_TRUE(r.error().unreachable);
  // TLS: the handshake never completes (the connect limit).
  const std::string tls = "https://127.0.0.1:" + std::to_string(silent.port()) + "/fcm/token";
  auto t = client->post_json(tls, "k", "{}", false);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text, "error sending request for url (" + tls + ")");
  EXPECT_TRUE(t.error().unreachable);
  // Well inside the client's default connect limit (15 s), which would end the TLS case too.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(12));
}

class HttpsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(temp_dir());
    certs_ = new testing::TestCerts(testing::make_test_certs(*dir_));
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete certs_;
    delete dir_;
  }
  static std::unique_ptr<httplib::Server> tls_routes() {
    auto s = std::make_unique<httplib::SSLServer>(certs_->server_cert.c_str(),
                                                  certs_->server_key.c_str());
    s->Post("/ok", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    return s;
  }
  static inline std::string* dir_ = nullptr;
  static inline testing::TestCerts* certs_ = nullptr;
};

TEST_F(HttpsTest, RefusesACertificateTheSystemDoesNotTrust) {
  Loopback cloud(tls_routes(), true);
  auto r = make_http_client()->post_json(cloud.base() + "/ok", "k", "{}", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "error sending request for url (" + cloud.base() + "/ok)");
  EXPECT_TRUE(r.error().unreachable);
  EXPECT_TRUE(cloud.received().empty());
}

TEST_F(HttpsTest, AcceptsItOnceItsAuthorityIsTrusted) {
  Loopback cloud(tls_routes(), true);
  HttpOptions o;
  o.ca_bundle = certs_->ca_cert;
  auto r = make_http_client(o)->post_json(cloud.base() + "/ok", "k", "{}", false);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
}

TEST_F(HttpsTest, RefusesARedirectFromHttpsToHttp) {
  Loopback plain(cloud_routes());
  auto routes = tls_routes();
  const std::string target = plain.base() + "/echo";
  routes->Post("/down", [target](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", target);
  });
  Loopback cloud(std::move(routes), true);
  HttpOptions o;
  o.ca_bundle = certs_->ca_cert;
  auto r = make_http_client(o)->post_json(cloud.base() + "/down", "k", "{}", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "error following redirect for url (" + cloud.base() + "/down)");
  EXPECT_TRUE(plain.received().empty());
}

TEST(HttpClient, GoesThroughTheProxyTheEnvironmentNames) {
  auto routes = std::make_unique<httplib::Server>();
  routes->Post(R"(.*)", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  Loopback proxy(std::move(routes));
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  ::setenv("http_proxy", proxy.base().c_str(), 1);
  auto r = make_http_client()->post_json("http://cloud.kalvex.invalid/fcm/token", "k", "{}", false);
  ::unsetenv("http_proxy");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 204);
  ASSERT_EQ(proxy.received().size(), 1u);
  EXPECT_EQ(proxy.received()[0].header("Host"), "cloud.kalvex.invalid");
}

}  // namespace
}  // namespace kalvex::sync
