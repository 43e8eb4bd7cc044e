#pragma once
// What a command reaches of the machine and of the user, handed to it by
// whoever runs it (the main window, the command-line wipe, a test or a
// benchmark): nothing of it is process-wide.

#include "engine/byte_source.h"
#include "engine/stop_flag.h"
#include "engine/user_interface.h"
#include "platform/clock.h"
#include "platform/desktop_traces.h"
#include "platform/file_system.h"
#include "platform/filler_record.h"
#include "process/threads.h"

namespace kw {

struct CommandPorts {
  FileSystem& files;
  // The filler bytes of this command's run; it serves the command alone.
  ByteSource& source;
  Clock& clock;
  // Status line, cursor and message boxes (from the worker thread too).
  UserInterface& ui;
  // Looked at before every block and every file: once set, the command stops.
  StopFlag& stop;
  // When given, the Wipe command keeps several files under way at once on
  // these threads, so that their syncs overlap; without, one after another.
  Threads* threads = nullptr;
  // When given, the thumbnails of the files whose contents the command
  // destroys and the recent-files entries of those whose names it removes
  // go with them (the running user's); without, the desktop's traces stay.
  DesktopTraces* traces = nullptr;
  // When given, the free-space wipe records its filler files here (and
  // reclaims what an earlier run left); without, nothing is recorded.
  FillerRecord* fillers = nullptr;
};

}  // namespace kw
