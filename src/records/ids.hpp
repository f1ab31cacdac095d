#pragma once
// Record identifiers and time-stamp texts, as pure functions of one reading of the system clock
// (so they can be tested at any date), plus the wrappers that read the clock.
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

namespace kalvex::records {

// One reading of the system clock relative to 1970-01-01T00:00:00Z. A reading before 1970 is
// kept as `before_epoch`; both functions treat it as the epoch itself.
struct WallReading {
  bool before_epoch = false;
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // 0 to 999 999 999
};

// The system clock keeps seconds and nanoseconds apart; a reading is taken that way, so a date
// past 2262 (where a count of nanoseconds no longer fits 64 bits) stays what it is.
WallReading wall_reading(const std::timespec& since_epoch);
WallReading read_wall_clock();

std::string now_iso8601(const WallReading& reading);
std::string make_record_id(const WallReading& reading);

// Turns clock readings into readings for identifiers that are never handed out twice: a reading
// in a later millisecond than the last one used is taken as it is; any other (the same
// millisecond, or a clock set back) becomes the last one used moved on by one millisecond,
// keeping its own sub-millisecond part.
class RecordIdSequence {
 public:
  WallReading next(const WallReading& reading);

 private:
  std::mutex mutex_;
  bool used_ = false;
  std::uint64_t last_ms_ = 0;
};

std::string now_iso8601();
// A new identifier from the process's one sequence: no two calls in a run of the program give
// the same text, however close together they come.
std::string make_record_id();

}  // namespace kalvex::records
