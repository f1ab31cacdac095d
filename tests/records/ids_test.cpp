#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "records/ids.hpp"

using kalvex::records::make_record_id;
using kalvex::records::now_iso8601;
using kalvex::records::RecordIdSequence;
using kalvex::records::wall_reading;
using kalvex::records::WallReading;

TEST(Ids, TimeStampsAndIdentifiersForKnownReadings) {
  struct Case {
    WallReading reading;
    const char* iso;
    const char* id;
  };
  const Case cases[] = {
      {{false, 0, 0}, "1970-01-01T00:00:00Z", "00000000-0000-4000-a000-000000000000"},
      {{true, 12345, 678}, "1970-01-01T00:00:00Z", "00000000-0000-4000-a000-000000000000"},
      {{false, 1700000000, 0}, "2023-11-14T22:13:20Z", "0000018b-cfe5-4800-a000-018bcfe56800"},
      // 2000 is a leap year (divisible by 400), 1900-style century rules in 2100.
      {{false, 951782400, 0}, "2000-02-29T00:00:00Z", nullptr},
      {{false, 4107542399, 0}, "2100-02-28T23:59:59Z", nullptr},
      {{false, 4107542400, 0}, "2100-03-01T00:00:00Z", nullptr},
      {{false, 1709251199, 0}, "2024-02-29T23:59:59Z", nullptr},
      {{false, 1735689599, 0}, "2024-12-31T23:59:59Z", nullptr},
      // The year takes a fifth digit after 9999.
      {{false, 253402300799, 0}, "9999-12-31T23:59:59Z", nullptr},
      {{false, 253402300800, 0}, "10000-01-01T00:00:00Z", nullptr},
      // The sub-second part: milliseconds into ms, the low 12 bits of the nanoseconds into group 4.
      {{false, 1700000000, 123456789}, nullptr, "0000018b-cfe5-487b-ad15-018bcfe5687b"},
      {{false, 1700000000, 999999999}, nullptr, "0000018b-cfe5-4be7-a9ff-018bcfe56be7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.reading.secs << "." << c.reading.nanos);
    if (c.iso != nullptr) {
      EXPECT_EQ(now_iso8601(c.reading), c.iso);
    }
    if (c.id != nullptr) {
      EXPECT_EQ(make_record_id(c.reading), c.id);
    }
  }
}

TEST(Ids, IdentifiersInOneMillisecondDifferOnlyInTheFourthGroup) {
  const auto a = make_record_id(WallReading{false, 1700000000, 5'000'001});
  const auto b = make_record_id(WallReading{false, 1700000000, 5'000'002});
  ASSERT_EQ(a.size(), 36u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.substr(0, 19), b.substr(0, 19));
  EXPECT_EQ(a.substr(23), b.substr(23));
  EXPECT_EQ(make_record_id(WallReading{false, 1, 2}), make_record_id(WallReading{false, 1, 2}));
}

TEST(Ids, TimeStampsMatchTheCalendarEveryDayForCenturies) {
  // Walks day by day from 1970 to 2500 with an independent civil-from-days conversion.
  for (std::int64_t z = 0; z < 193000; z += 1) {
    std::int64_t zz = z + 719468;
    const std::int64_t era = zz / 146097;
    const std::int64_t doe = zz - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    char want[32];
    std::snprintf(want, sizeof want, "%04lld-%02lld-%02lldT00:00:00Z", static_cast<long long>(y),
                  static_cast<long long>(m), static_cast<long long>(d));
    ASSERT_EQ(now_iso8601(WallReading{false, static_cast<std::uint64_t>(z) * 86400, 0}), want);
  }
}

TEST(Ids, ClockReadingsPastTheNanosecondRangeKeepTheirDate) {
  struct Case {
    std::timespec since_epoch;
    const char* iso;
  };
  const Case cases[] = {
      {{1700000000, 123456789}, "2023-11-14T22:13:20Z"},
      // 2^63 ns after 1970 is 2262-04-11T23:47:16Z; a count of nanoseconds wraps there.
      {{9223372036, 854775807}, "2262-04-11T23:47:16Z"},
      {{9223372037, 0}, "2262-04-11T23:47:17Z"},
      {{32503680000, 5}, "3000-01-01T00:00:00Z"},
      {{-1, 999999999}, "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.since_epoch.tv_sec);
    const WallReading r = wall_reading(c.since_epoch);
    EXPECT_EQ(now_iso8601(r), c.iso);
    if (c.since_epoch.tv_sec >= 0) {
      EXPECT_EQ(r.secs, static_cast<std::uint64_t>(c.since_epoch.tv_sec));
      EXPECT_EQ(r.nanos, static_cast<std::uint32_t>(c.since_epoch.tv_nsec));
    }
  }
  EXPECT_EQ(make_record_id(wall_reading({32503680000, 5})), "00001d8f-da4c-4000-a005-1d8fda4ce000");
}

TEST(Ids, TheSequenceNeverRepeatsAMillisecond) {
  RecordIdSequence seq;
  const WallReading t{false, 1700000000, 5'000'001};
  EXPECT_EQ(make_record_id(seq.next(t)), make_record_id(t));
  // The same millisecond again, and then a clock set back by a second: each moves on by one.
  const WallReading again = seq.next(WallReading{false, 1700000000, 5'900'002});
  EXPECT_EQ(make_record_id(again), make_record_id(WallReading{false, 1700000000, 6'900'002}));
  const WallReading back = seq.next(WallReading{false, 1699999999, 0});
  EXPECT_EQ(make_record_id(back), make_record_id(WallReading{false, 1700000000, 7'000'000}));
  // A later millisecond is taken as it is.
  const WallReading later{false, 1700000001, 0};
  EXPECT_EQ(make_record_id(seq.next(later)), make_record_id(later));

  RecordIdSequence before;
  EXPECT_EQ(make_record_id(before.next(WallReading{true, 0, 0})), "00000000-0000-4000-a000-000000000000");
  EXPECT_EQ(make_record_id(before.next(WallReading{true, 0, 0})), "00000000-0000-4001-a240-000000000001");
}

TEST(Ids, IdentifiersMadeTogetherAreAllDistinct) {
  // Far more ids than milliseconds pass, from several threads at once.
  constexpr int kThreads = 8;
  constexpr int kEach = 2000;
  std::vector<std::vector<std::string>> made(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&made, t] {
        for (int i = 0; i < kEach; ++i) made[t].push_back(make_record_id());
      });
    }
  }
  std::set<std::string> distinct;
  for (const auto& list : made) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
}
