#pragma once
// What a command cleans of the desktop's traces of its files: the
// thumbnails of a file whose contents it destroyed, the recent-files entries
// of files whose names it removed. The two entry points of every command that
// destroys or removes files (Wipe, the command-line wipe, a folder's files).

#include <cstdint>
#include <string>
#include <vector>

#include "engine/command_ports.h"
#include "engine/file_passes.h"
#include "platform/desktop_traces.h"
#include "platform/drive_map.h"

namespace kw {

// The host path a program path (with its drive letter) or a host path
// (beginning with "/") stands for; empty for one under no drive.
std::string TraceHostPath(const std::string& path, const DriveMap& drives);

// Overwrites each thumbnail of the file at path (a program path or a host
// path) as a picked file is, with `passes` passes each synced before the next
// (the same pass loop), then deletes it. run gives the user's side, the clock,
// the byte source and the stop; its file layer is not used (the thumbnails
// are written through the traces' own). A thumbnail that cannot be written
// raises IoError, a stop Stopped, as for the file. Safe on several threads at
// once, each with a byte source of its own.
void DestroyThumbnailsOf(const std::string& path, std::int64_t passes, DesktopTraces& traces, const DriveMap& drives,
                         const FilePasses& run);

// Removes the recent-files entries of the files whose names were removed
// (program paths or host paths). A list that cannot be read or written is
// left as it was and named in one message; nothing here ends the command.
void ForgetRemovedNames(const std::vector<std::string>& paths, const CommandPorts& ports);
// The same for a walk without CommandPorts (the command-line wipe): nothing
// when traces is none; program paths through drives, the message to ui.
void ForgetRemovedNames(const std::vector<std::string>& paths, DesktopTraces* traces, const DriveMap& drives,
                        UserInterface& ui);

// The message that names the lists left as they were.
std::string UnreadableListsMessage(const std::vector<std::string>& lists);

}  // namespace kw
