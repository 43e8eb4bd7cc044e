#pragma once
// The Delete command's walk over the pick list: last to first, each name
// removed where it still leads to the file picked under it; a picked
// folder's tree removed as far as the last Wipe overwrote it.

#include <string>
#include <vector>

#include "engine/command_ports.h"
#include "engine/folder_plan.h"
#include "engine/pick_list.h"
#include "engine/wipe_command.h"

namespace kw {

struct DeleteOutcome {
  std::string path;
  bool deleted = false;
};

// Shows "file <path> deleted..." for each file removed, and for each one
// that is not "error: file <path> not found. not deleted." in the status line
// and in a message box. Returns every file's outcome in the walk's order.
// Raises Stopped before the next file once a stop is requested.
//
// A picked folder is walked afresh: each of its files is removed where its
// entry, looked at through its directory's handle, is still a file that the
// last Wipe overwrote (wiped, by the folder's path); its links, FIFOs,
// sockets and devices are removed without following them; then every
// directory of the tree that is empty, deepest first, the folder last. What
// stays is named in one box at the end.
std::vector<DeleteOutcome> DeletePickedFiles(const PickList& picks, const CommandPorts& ports,
                                             const std::vector<WipedFolder>& wiped = {});

// What deleting one folder's tree left.
struct FolderDeletion {
  bool found = false;    // the folder could be walked
  bool removed = false;  // the folder itself is gone
  std::vector<std::string> stays;
  std::vector<std::string> removedFiles;  // the files of its tree whose names went
};

// Removes the folder's tree as above (overwritten: the files that may go);
// identity: where the folder's name led when it was picked.
// Looks at stop before every entry (Stopped). With threads, its directories
// are listed side by side (WalkFolderSideBySide).
FolderDeletion DeleteFolderTree(FileSystem& files, UserInterface& ui, const StopFlag& stop, const std::string& path,
                                const std::optional<NameIdentity>& identity, const OverwrittenFiles& overwritten,
                                Threads* threads = nullptr);

}  // namespace kw
