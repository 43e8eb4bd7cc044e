#pragma once
// The passes of one open file: the work of an overwrite after the file has
// been opened and found to be the one picked. Run on the command's worker by
// Twipe, and beside it for several files at once by OverwritesInFlight.

#include <cstdint>
#include <string>

#include "engine/byte_source.h"
#include "engine/overwrite_outcome.h"
#include "engine/start_turn.h"
#include "engine/stop_flag.h"
#include "engine/user_interface.h"
#include "platform/clock.h"
#include "platform/file_system.h"

namespace kw {

struct FilePasses {
  FileSystem& files;
  UserInterface& ui;  // a long file's progress text
  Clock& clock;
  ByteSource& source;
  const StopFlag* stop = nullptr;  // looked at before every block
  StartTurn* turn = nullptr;       // when given, awaited before the first block
  // False for a file kept in memory alone: its bytes lie on no device, so
  // there is no map of them to ask for (a system call a file saved).
  bool mapsExtents = true;
  // Read the last pass back from the drive once it is synced and compare it
  // with the bytes it wrote, made again from that pass's seed (where there is
  // a drive below the cache: see FileSystem::OpenReadBack).
  bool readBack = true;
};

// Writes `passes` passes over the open file of `size` bytes (path names it in
// the progress text), each synced before the next, compares its extents
// before and after, and reads the last pass back. Closes the file whatever
// happens: left partly overwritten on a stop (raises Stopped) or an I/O error
// (raises IoError). outcome tells as it goes how far the passes came, and at
// the end whether they reached the file's old bytes, or why not.
void OverwriteOpenFile(const FilePasses& run, const std::string& path, std::int64_t passes, std::int64_t size,
                       FileHandle file, OverwriteOutcome& outcome);

// The bytes one pass writes over a file of `size` bytes: whole blocks, at
// least one.
std::int64_t PassBytes(std::int64_t size);

}  // namespace kw
