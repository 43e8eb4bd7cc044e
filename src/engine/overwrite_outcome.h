#pragma once
// What one file's overwrite came to: whether its passes reached the old
// bytes (and why not), how much was written, and whether the drive gave the
// last pass back as it was written. Filled in as the passes go, so that a
// run ended by a stop or an error still tells how far it came.

#include <cstdint>

#include "engine/not_reached.h"

namespace kw {

struct OverwriteOutcome {
  std::int64_t size = 0;          // the file's bytes before the first pass
  std::int64_t passes = 0;        // asked for
  std::int64_t passesDone = 0;    // written and synced
  std::int64_t bytesWritten = 0;  // over all passes
  bool readBack = false;          // the last pass was read back from the drive, every block of it
  bool matched = false;           // and every block read back as it was written
  NotReachedReason notReached = NotReachedReason::kNone;
  // Wall-clock times, milliseconds since 1970 (UTC).
  std::int64_t startedMs = 0;
  std::int64_t endedMs = 0;

  bool NotReached() const { return notReached != NotReachedReason::kNone; }
};

}  // namespace kw
