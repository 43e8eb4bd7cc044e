#pragma once
// The time of day that seeds the byte source.

#include <cstdint>

namespace kw {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since midnight, Coordinated Universal Time: 0 to 86,399,999.
  virtual std::uint32_t MillisecondsSinceMidnightUtc() = 0;
  // Milliseconds on a clock that only goes forward, for how long work has
  // run; this machine's steady clock unless a test stands in.
  virtual std::int64_t ElapsedMilliseconds();
};

class SystemClock final : public Clock {
 public:
  std::uint32_t MillisecondsSinceMidnightUtc() override;
};

}  // namespace kw
