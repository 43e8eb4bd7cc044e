#pragma once
// The time of day that seeds the byte source.

#include <cstdint>

namespace kw {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since midnight, Coordinated Universal Time: 0 to 86,399,999.
  virtual std::uint32_t MillisecondsSinceMidnightUtc() = 0;
};

class SystemClock final : public Clock {
 public:
  std::uint32_t MillisecondsSinceMidnightUtc() override;
};

}  // namespace kw
