#pragma once
// The Wipe command's walk over the pick list: last to first, each picked file
// overwritten in place (its read-only attribute cleared first when asked),
// the files whose old bytes the passes did not reach collected.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/command_ports.h"
#include "engine/folder_plan.h"
#include "engine/not_reached.h"
#include "engine/pick_list.h"

namespace kw {

struct WipeSettings {
  std::int32_t multiplier = 0;  // passes: 11 - multiplier, none from 11 up
  bool clearReadOnly = false;   // "Wipe Read Only"
};

// A picked folder as Wipe left it, for the Delete after it.
struct WipedFolder {
  std::string path;
  OverwrittenFiles overwritten;  // the files of its tree that Wipe overwrote
};

struct WipeResult {
  // The files whose old bytes the passes did not reach (the file system
  // wrote elsewhere, or the drive did not keep the last pass), each with its
  // reason, in the order they were wiped, each named once however often it
  // was picked.
  std::vector<NotReachedFile> notReached;
  // The question about the folders was answered Cancel: nothing was written.
  bool cancelled = false;
  // What of the folders was left as it was (named in one box already).
  std::vector<std::string> left;
  std::vector<WipedFolder> folders;
};

// When folders are picked, each is walked first (its progress in the status
// line) and one question names their files and bytes; Cancel ends the
// command with nothing written. A folder's files are then overwritten in
// the walk's order, each reached through its directory's handle and checked
// to be the file listed; what a folder's walk could not open or left is
// named in one box at the end instead of one box a file.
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
