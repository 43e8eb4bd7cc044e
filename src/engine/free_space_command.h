#pragma once
// The free-space wipe of one drive as a command over its ports, whoever runs
// it: the window's Go, the command line's --free-space, the privileged
// helper. It returns what it did, so that each can say it in its own way.

#include <cstdint>
#include <string>

#include "engine/command_ports.h"
#include "engine/free_space_wipe.h"

namespace kw {

struct FreeSpaceResult {
  // The wipe ran to "done."; false when it was stopped (its fillers deleted).
  bool done = false;
  // Filler bytes written, and the target the drive's free space gave.
  std::int64_t written = 0;
  std::int64_t target = 0;
  // Free space kept for the administrator that this run could not write,
  // in MiB rounded up: files deleted earlier may remain there. 0 when the
  // run reached all of it (as root, or on a drive that keeps none).
  std::int64_t reservedMiBNotReached = 0;
  // Whether the drive was asked to discard its free blocks.
  bool trimmed = false;
  // Whether the file layer could say what the run reached (ReachOf).
  bool reachKnown = false;

  // Everything the drive's free space holds was written over.
  bool AllReached() const { return done && reservedMiBNotReached == 0; }
  // Why the drive was not trimmed, for the report: "" when it was, or when
  // the run was stopped before it could be.
  std::string WhyNotTrimmed() const;
};

// What the wipe is run on: the drive's letter (lower case, as the drive box
// holds it) and how the user knows it ("D:", or the directory given on the
// command line), for the texts.
struct FreeSpaceTarget {
  char drive = '\0';
  std::string shownName;
};

// "D:" for the letter d (either case); "" for no letter.
std::string DriveShownName(char drive);

// Runs the whole wipe with the texts of Go ("Wiping unused space...", the
// progress, "Cleanup temp file", "done."), then, where it has left free
// space kept for the administrator unwritten, one message saying so
// (ReservedNotReachedText). Raises IoError as the wipe does (its fillers
// deleted first); a stop returns a result that is not done.
FreeSpaceResult RunFreeSpaceCommand(const FreeSpaceTarget& target, const CommandPorts& ports);

// The same on a wipe made already (the fault drivers, the tests that look
// into the wipe afterwards).
FreeSpaceResult RunFreeSpaceCommand(FreeSpaceWipe& wipe, const FreeSpaceTarget& target, FileSystem& files,
                                    UserInterface& ui);

// The message after "done." when reservedMiB (> 0) of the drive were out of
// the run's reach; names the trim too when it was not allowed.
std::string ReservedNotReachedText(const std::string& shownName, std::int64_t reservedMiB, bool trimRefused);

}  // namespace kw
