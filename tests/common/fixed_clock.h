#pragma once
// A clock for tests: the time of day it reads is the one set, so that a run's
// seed, and with it every filler byte, is known; its elapsed time stands
// still unless the test moves it (or gives it a step, by which it moves on at
// every reading), so no run shows progress by accident.

#include <cstdint>

#include "platform/clock.h"

namespace kw::testing {

class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::uint32_t ms = 12'345'678, std::int64_t step = 0) : ms(ms), step(step) {}
  std::uint32_t MillisecondsSinceMidnightUtc() override { return ms; }
  std::int64_t ElapsedMilliseconds() override { return elapsed += step; }
  std::uint32_t ms;
  std::int64_t step;
  std::int64_t elapsed = 0;
};

}  // namespace kw::testing
