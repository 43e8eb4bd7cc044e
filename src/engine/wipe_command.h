#pragma once
// The Wipe command's walk over the pick list: last to first, each picked file
// overwritten in place (its read-only attribute cleared first when asked),
// the files whose old bytes the passes did not reach collected.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/command_ports.h"
#include "engine/not_reached.h"
#include "engine/pick_list.h"

namespace kw {

struct WipeSettings {
  std::int32_t multiplier = 0;  // passes: 11 - multiplier, none from 11 up
  bool clearReadOnly = false;   // "Wipe Read Only"
};

struct WipeResult {
  // The files whose old bytes the passes did not reach (the file system
  // wrote elsewhere, or the drive did not keep the last pass), each with its
  // reason, in the order they were wiped, each named once however often it
  // was picked.
  std::vector<NotReachedFile> notReached;
};

// Runs the walk with the ports' overwrite: each path is shown in the status
// line while its file is overwritten, a file that cannot be opened (or that
// its name no longer leads to) is reported "Cannot access <path>". Raises
// IoError at the first step that fails, Stopped when a stop is requested;
// the files not yet reached are left as they are.
WipeResult WipePickedFiles(const PickList& picks, const WipeSettings& settings, const CommandPorts& ports);

// Clears a picked file's read-only attribute, where its name still leads to
// the file picked; reports nothing (the overwrite then meets the file as it
// is). Whether it cleared it.
bool ClearPickedReadOnly(FileSystem& files, const PickedFile& picked);

}  // namespace kw
