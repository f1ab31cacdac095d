#include "db/db_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "db/database.hpp"
#include "invoke_process.hpp"

namespace kalvex::db {
namespace {

TEST(DbState, AbnormalEndOfAHolderPoisonsEveryLaterUse) {
  testing::TempDir dir;
  auto db = open_database_in(dir.path());
  ASSERT_TRUE(db) << db.error();
  DbState state(std::move(*db));

  // A database error is an ordinary result and leaves the lock usable.
  auto failed = state.with([](Database& c) { return c.execute("SELECT * FROM nowhere"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no such table: nowhere");
  EXPECT_TRUE(state.with([](Database& c) { return c.execute("SELECT 1"); }));

  EXPECT_THROW(state.with([](Database&) -> Result<int> { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_TRUE(state.poisoned());
  for (int i = 0; i < 2; ++i) {
    auto later = state.with([](Database&) { return 1; });
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(later.error().size(), 41u);
  }
  EXPECT_FALSE(state.lock());
}

TEST(DbState, SerialisesHoldersAcrossThreads) {
  testing::TempDir dir;
  auto db = open_database_in(dir.path());
  ASSERT_TRUE(db);
  DbState state(std::move(*db));
  ASSERT_TRUE(state.with([](Database& c) { return c.execute_batch("CREATE TABLE n (v INTEGER)"); }));
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto r = state.with([&](Database& c) {
          if (inside.fetch_add(1) != 0) overlapped = true;
          auto changed = c.execute("INSERT INTO n VALUES (?1)", i);
          inside.fetch_sub(1);
          return changed;
        });
        ASSERT_TRUE(r) << r.error();
      }
    });
  }
  threads.clear();
  EXPECT_FALSE(overlapped);
  auto count = state.with([](Database& c) -> Result<std::int64_t> {
    auto s = c.prepare("SELECT count(*) FROM n");
    if (!s) return std::unexpected(s.error());
    (void)s->step();
    return s->i64(0);
  });
  EXPECT_EQ(*count, 200);
}

}  // namespace
}  // namespace kalvex::db
