/*
 * Reads the wall clock and turns readings into ISO-8601 UTC timestamps and record ids. A reading
 * before the epoch is flagged, and both formatters and the sequence count it as time zero.
 * make_record_id passes each reading through one process-wide RecordIdSequence. The sequence keeps
 * the millisecond values it hands out strictly increasing, so ids stay distinct even when the
 * clock stands still or steps back.
 */
#include "records/ids.hpp"

namespace kalvex::records {

namespace {

bool is_leap(std::uint64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

void append_padded(std::string& out, std::uint64_t value, int width) {
  std::string digits = std::to_string(value);
  // Pads only; a value wider than width is written in full, so year 10000 takes five digits.
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

void append_hex(std::string& out, std::uint64_t value, int digits) {
  static constexpr char hex[] = "0123456789abcdef";
  // Writes exactly `digits` nibbles, most significant first; bits above them are dropped.
  for (int i = digits - 1; i >= 0; --i) out.push_back(hex[(value >> (4 * i)) & 0xF]);
}

}  // namespace

WallReading wall_reading(const std::timespec& since_epoch) {
  // Either part negative marks the whole reading as before the epoch.
  if (since_epoch.tv_sec < 0 || since_epoch.tv_nsec < 0) return WallReading{true, 0, 0};
  return WallReading{false, static_cast<std::uint64_t>(since_epoch.tv_sec),
                     static_cast<std::uint32_t>(since_epoch.tv_nsec % 1'000'000'000)};
}

WallReading read_wall_clock() {
  std::timespec now{};
  if (std::timespec_get(&now, TIME_UTC) != TIME_UTC) return WallReading{true, 0, 0};
  return wall_reading(now);
}

WallReading RecordIdSequence::next(const WallReading& reading) {
  const std::uint64_t secs = reading.before_epoch ? 0 : reading.secs;
  const std::uint64_t nanos = reading.before_epoch ? 0 : reading.nanos;
  const std::uint64_t ms = secs * 1000 + nanos / 1'000'000;
  std::lock_guard lock(mutex_);
  // A reading later than the last one handed out passes unchanged. Otherwise the last value is
  // bumped by one millisecond, keeping the new reading's sub-millisecond nanoseconds, so readings
  // at 5000, 5000 and 4990 ms give 5000, 5001 and 5002.
  if (!used_ || ms > last_ms_) {
    used_ = true;
    last_ms_ = ms;
    return reading;
  }
  ++last_ms_;
  return WallReading{false, last_ms_ / 1000,
                     static_cast<std::uint32_t>((last_ms_ % 1000) * 1'000'000 + nanos % 1'000'000)};
}

std::string now_iso8601(const WallReading& reading) {
  const std::uint64_t secs = reading.before_epoch ? 0 : reading.secs;
  std::uint64_t days = secs / 86400;
  const std::uint64_t hour = (secs / 3600) % 24;
  const std::uint64_t minute = (secs / 60) % 60;
  const std::uint64_t second = secs % 60;

  // Whole 400-year cycles first (146097 days each), so far-future readings stay cheap; the
  // year-by-year walk then covers less than one cycle and gives the same calendar.
  std::uint64_t year = 1970 + 400 * (days / 146097);
  days %= 146097;
  while (days >= (is_leap(year) ? 366u : 365u)) {
    days -= is_leap(year) ? 366 : 365;
    ++year;
  }
  static constexpr std::uint64_t month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Example: 59 days past the epoch stays in 1970; January takes 31 and February 28, leaving 0 in
  // March, which prints 1970-03-01.
  std::uint64_t month = 0;
  for (; month < 12; ++month) {
    const std::uint64_t len = month_days[month] + (month == 1 && is_leap(year) ? 1 : 0);
    if (days < len) break;
    days -= len;
  }

  std::string out;
  out.reserve(20);
  append_padded(out, year, 4);
  out.push_back('-');
  append_padded(out, month + 1, 2);
  out.push_back('-');
  append_padded(out, days + 1, 2);
  out.push_back('T');
  append_padded(out, hour, 2);
  out.push_back(':');
  append_padded(out, minute, 2);
  out.push_back(':');
  append_padded(out, second, 2);
  out.push_back('Z');
  return out;
}

std::string make_record_id(const WallReading& reading) {
  const std::uint64_t secs = reading.before_epoch ? 0 : reading.secs;
  const std::uint64_t nanos = reading.before_epoch ? 0 : reading.nanos;
  const std::uint64_t ms = secs * 1000 + nanos / 1'000'000;
  std::string out;
  out.reserve(36);
  // Example: 4 s and 660000000 ns give ms 0x1234 and nanosecond low bits 0xd00, so the id is
  // 00000000-0000-4234-ad00-000000001234.
  append_hex(out, (ms >> 32) & 0xFFFFFFFFu, 8);
  out.push_back('-');
  append_hex(out, (ms >> 16) & 0xFFFFu, 4);
  out.push_back('-');
  out.push_back('4');
  append_hex(out, ms & 0xFFFu, 3);
  out.push_back('-');
  out.push_back('a');
  append_hex(out, nanos & 0xFFFu, 3);
  out.push_back('-');
  append_hex(out, ms & 0xFFFFFFFFFFFFull, 12);
  return out;
}

std::string now_iso8601() { return now_iso8601(read_wall_clock()); }
std::string make_record_id() {
  // One sequence for the whole process: every measurement and recipe id is made here, and two
  // equal ids would let one saved record silently replace another.
  static RecordIdSequence sequence;
  return make_record_id(sequence.next(read_wall_clock()));
}

}  // namespace kalvex::records
