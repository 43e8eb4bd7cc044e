#pragma once
// The time of day that seeds the byte source, and the date a report records.

#include <cstdint>

namespace kw {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since midnight, Coordinated Universal Time: 0 to 86,399,999.
  virtual std::uint32_t MillisecondsSinceMidnightUtc() = 0;
  // Milliseconds on a clock that only goes forward, for how long work has
  // run.
  virtual std::int64_t ElapsedMilliseconds() = 0;
  // Milliseconds since 1970-01-01 00:00 UTC, for the times a report
  // records; 0 from a clock that tells no date.
  virtual std::int64_t MillisecondsSinceEpochUtc() { return 0; }
};

// This machine's clocks: the time of day, and the steady clock for how long.
class SystemClock final : public Clock {
 public:
  std::uint32_t MillisecondsSinceMidnightUtc() override;
  std::int64_t ElapsedMilliseconds() override;
  std::int64_t MillisecondsSinceEpochUtc() override;
};

}  // namespace kw
