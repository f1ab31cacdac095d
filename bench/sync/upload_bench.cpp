// Uploading 1,000 queued items to a loopback cloud, against the same number of bare libcurl
// POSTs on one reused handle measured in the same run. Goal: the upload within 2 s.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "db/database.hpp"
#include "loopback.hpp"
#include "sync/cloud_sync.hpp"

namespace {

using Clock = std::chrono::steady_clock;
// Items queued for upload and POSTs sent by the baseline; the run passes only when all of them are
// delivered.
constexpr int kItems = 1000;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes and drops every response body; returning the full size tells libcurl the data was
// accepted.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// Sends kItems identical POSTs on one easy handle, so libcurl can keep the connection between
// them; only the loop is timed, not setup or cleanup, and a failed POST is reported but still
// timed.
double bare_curl(const std::string& url, const std::string& body) {
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "X-API-Key: bench-key");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  const auto start = Clock::now();
  for (int i = 0; i < kItems; ++i) {
    if (curl_easy_perform(easy) != CURLE_OK) std::fprintf(stderr, "bare POST failed\n");
  }
  const double t = seconds_since(start);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return t;
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  kalvex::sync::testing::Loopback cloud;
  // Raises the request limit per connection so one kept-alive connection can carry every request.
  cloud.server().set_keep_alive_max_count(1'000'000);
  cloud.server().Post("/measurements", [](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
  });

  const auto folder = std::filesystem::temp_directory_path() /
                      ("kalvex-bench-sync-" + std::to_string(::getpid()));
  auto opened = kalvex::db::open_database_in(folder);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }
  kalvex::db::DbState db(std::move(*opened));
  kalvex::sync::DbStateAccess access(db);
  kalvex::sync::SyncState state;
  const std::string payload =
      R"({"id":"0000019a-1b2c-4d3e-a4f5-0000019a1b2c","frame_count":500,"k":0.2512,"notes":"bench"})";
  (void)db.with([&](kalvex::db::Database& conn) {
    (void)conn.execute("UPDATE settings SET value = ?1 WHERE key = 'cloud_api_url'", cloud.base());
    (void)conn.execute("UPDATE settings SET value = 'bench-key' WHERE key = 'cloud_api_key'");
    // Points the cloud settings at the loopback server and queues kItems copies of one payload
    // before the clock starts.
    for (int i = 0; i < kItems; ++i) {
      (void)kalvex::sync::enqueue_sync(conn, "measurement", "m", "upsert", payload);
    }
  });

  const auto start = Clock::now();
  std::uint64_t delivered = 0;
  int runs = 0;
  // Calls the upload until it fails or sends nothing, adding up each call's count; runs counts
  // only the calls that sent something.
  for (;;) {
    auto sent = kalvex::sync::sync_to_cloud(access, state);
    if (!sent || *sent == 0) break;
    delivered += *sent;
    ++runs;
  }
  const double upload = seconds_since(start);
  // The baseline runs after the upload, against the same server with the same payload.
  const double baseline = bare_curl(cloud.base() + "/measurements", payload);

  std::printf("sync upload: %llu items in %d runs: %.3f s (goal <= 2 s)\n",
              static_cast<unsigned long long>(delivered), runs, upload);
  std::printf("bare libcurl, one reused handle: %d POSTs: %.3f s\n", kItems, baseline);
  std::printf("ratio upload / bare: %.2f\n", upload / baseline);
  std::filesystem::remove_all(folder);
  curl_global_cleanup();
  // Fails unless every item went up and the upload took at most 2 s.
  return delivered == kItems && upload <= 2.0 ? 0 : 1;
}
