#pragma once
// The Delete command's walk over the pick list: last to first, each name
// removed where it still leads to the file picked under it.

#include <string>
#include <vector>

#include "engine/command_ports.h"
#include "engine/pick_list.h"

namespace kw {

struct DeleteOutcome {
  std::string path;
  bool deleted = false;
};

// Shows "file <path> deleted..." for each file removed, and for each one
// that is not "error: file <path> not found. not deleted." in the status line
// and in a message box. Returns every file's outcome in the walk's order.
// Raises Stopped before the next file once a stop is requested.
std::vector<DeleteOutcome> DeletePickedFiles(const PickList& picks, const CommandPorts& ports);

}  // namespace kw
