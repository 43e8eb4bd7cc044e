#pragma once
// A clock for tests: the time of day it reads is the one set, so that a run's
// seed, and with it every filler byte, is known; its elapsed time stands
// still unless the test moves it (or gives it a step, by which it moves on
// after every reading), so no run shows progress by accident.

#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace kw::testing {

class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::uint32_t ms = 12'345'678, std::int64_t step = 0) : ms(ms), step(step) {}
  std::uint32_t MillisecondsSinceMidnightUtc() override { return ms; }
  // Read by every file under way at once: without a step, a reading
  // changes nothing.
  std::int64_t ElapsedMilliseconds() override {
    const std::int64_t by = step.load();
    return by == 0 ? elapsed.load() : elapsed.fetch_add(by);
  }
  // The same day every time: 2026-12-17, at ms past midnight.
  std::int64_t MillisecondsSinceEpochUtc() override { return 1'797'465'600'000 + ms; }
  std::uint32_t ms;
  std::atomic<std::int64_t> elapsed{0};
  // How far the elapsed time moves on at each reading: a run whose every
  // step takes the same time.
  std::atomic<std::int64_t> step{0};
};

}  // namespace kw::testing
