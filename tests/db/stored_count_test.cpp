// A measurement's stored frame_count is only a figure in its row. However large a damaged one
// is, the frames that exist come back and are exported, and the database goes on answering.
// The commands run in a child whose address space is capped a little above what it uses, so a
// buffer sized from the figure fails there as it would on a machine short of memory, whatever
// the test machine has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/command_handler.hpp"
#include "child.hpp"
#include "db/csv_export.hpp"
#include "db/database.hpp"
#include "db/db_state.hpp"
#include "files.hpp"
#include "invoke_process.hpp"
#include "seed.hpp"
#include "shell/state_registry.hpp"

namespace kalvex::db {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct Case {
  const char* id;
  std::int64_t stored_count;
  std::size_t frames;
};

// Counts whose buffers (about 112 bytes a frame for the reply, 56 for the file) need far more
// than the child's headroom, beside one that is no count at all.
const Case kCases[] = {
    {"m-40m", 40'000'000, 3},
    {"m-50m", 50'000'000, 1},
    {"m-max", std::numeric_limits<std::int64_t>::max(), 2},
    {"m-negative", -1, 2},
};

constexpr std::size_t kHeadroom = std::size_t{1} << 30;

Json call(const app::CommandContext& context, const char* cmd, Json args) {
  shell::Reply reply;
  shell::Invocation inv{cmd, std::move(args),
                        shell::Responder([&](shell::Reply r) { reply = std::move(r); })};
  app::invoke_handler(context, inv);
  return Json{{"ok", reply.ok}, {"body", reply.body}};
}

std::string csv_of(const std::vector<records::Frame>& frames) {
  std::string text(kCsvHeader);
  for (const auto& f : frames) append_csv_line(text, f);
  return text;
}

TEST(StoredFrameCount, AHugeCountBesideAFewFramesReadsExportsAndLeavesTheDatabaseUsable) {
  kalvex::testing::TempDir tmp;
  const fs::path folder = fs::path(tmp.path()) / "data";
  const fs::path exports = fs::path(tmp.path()) / "export";
  {
    Database conn = test::open_folder(folder);
    for (const Case& c : kCases) {
      test::insert_measurement(conn, {c.id, "2026-01-01T00:00:00Z", std::nullopt, std::nullopt,
                                      test::ramp_frames(c.frames)});
      ASSERT_TRUE(conn.execute("UPDATE measurements SET frame_count = ?1 WHERE id = ?2",
                               c.stored_count, std::string(c.id)));
    }
    ASSERT_TRUE(conn.execute("UPDATE settings SET value = ?1 WHERE key = 'save_path'",
                             exports.string()));
  }

  const auto outcome = kalvex::testing::run_in_child([&]() -> std::string {
    auto opened = open_database_in(folder);
    if (!opened) return "open failed: " + opened.error();
    shell::StateRegistry registry;
    registry.manage<DbState>(std::make_shared<DbState>(std::move(*opened)));
    const app::CommandContext context{&registry, {}, {}};
    if (!kalvex::testing::limit_address_space(kHeadroom)) return "no address-space limit";
    Json report = Json::object();
    for (const Case& c : kCases) {
      const Json id = {{"measurementId", c.id}};
      report[c.id] = {{"frames", call(context, "get_measurement_frames", id)},
                      {"export", call(context, "export_csv", id)}};
    }
    report["after"] = {call(context, "list_measurements", Json::object()),
                       call(context, "set_setting", {{"key", "theme"}, {"value", "light"}}),
                       call(context, "get_setting", {{"key", "theme"}})};
    return report.dump();
  });
  ASSERT_TRUE(outcome.exited_with(0)) << outcome.how_it_ended() << "\n" << outcome.err;
  const Json report = Json::parse(outcome.report, nullptr, false);
  ASSERT_TRUE(report.is_object()) << outcome.report;

  // Every reply is looked at, so a failure shows what the first one did to the later ones.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    const auto frames = test::ramp_frames(c.frames);
    const Json& got = report[c.id];
    Json want = Json::array();
    for (const auto& f : frames) {
      want.push_back({{"seq", f.seq}, {"timestamp_ms", f.timestamp_ms},
                      {"temperature_c", f.temperature_c}, {"current_ma", f.current_ma},
                      {"voltage_mv", f.voltage_mv}});
    }
    EXPECT_TRUE(got["frames"]["ok"].get<bool>()) << got["frames"]["body"];
    if (got["frames"]["ok"].get<bool>()) {
      EXPECT_EQ(Json::parse(got["frames"]["body"].get<std::string>()), want);
    }
    EXPECT_TRUE(got["export"]["ok"].get<bool>()) << got["export"]["body"];
    if (!got["export"]["ok"].get<bool>()) continue;
    const fs::path path = Json::parse(got["export"]["body"].get<std::string>()).get<std::string>();
    EXPECT_EQ(path, exports / ("kalvex_" + std::string(c.id) + ".csv"));
    EXPECT_EQ(kalvex::testing::read_file(path), csv_of(frames));
  }
  // The database still answers, and the list shows each row's figure as stored.
  const Json& after = report["after"];
  EXPECT_EQ(after[2], (Json{{"ok", true}, {"body", "\"light\""}}));
  EXPECT_TRUE(after[1]["ok"].get<bool>()) << after[1]["body"];
  ASSERT_TRUE(after[0]["ok"].get<bool>()) << after[0]["body"];
  const Json list = Json::parse(after[0]["body"].get<std::string>());
  ASSERT_EQ(list.size(), std::size(kCases));
  for (const Json& row : list) {
    const auto* c = std::find_if(std::begin(kCases), std::end(kCases),
                                 [&](const Case& k) { return row["id"] == k.id; });
    ASSERT_NE(c, std::end(kCases)) << row;
    EXPECT_EQ(row["frame_count"].get<std::int64_t>(), c->stored_count);
  }
}

}  // namespace
}  // namespace kalvex::db
