/*
 * Answers the Clock questions from the standard library's clocks: the steady clock for elapsed
 * time, and the system clock for the time of day and since the epoch.
 */
#include "platform/clock.h"

#include <chrono>

namespace kw {

std::int64_t SystemClock::ElapsedMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::uint32_t SystemClock::MillisecondsSinceMidnightUtc() {
  using namespace std::chrono;
  const auto now = time_point_cast<milliseconds>(system_clock::now());
  // Flooring to days gives the last midnight, so the difference stays within one day's
  // milliseconds.
  const auto sinceMidnight = now - floor<days>(now);
  return static_cast<std::uint32_t>(sinceMidnight.count());
}

std::int64_t SystemClock::MillisecondsSinceEpochUtc() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace kw
