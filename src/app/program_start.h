#pragma once
// What both program files do first: the program file a user runs (main.cpp)
// and the window program it hands a display to (window_main.cpp).

#include <memory>
#include <string>

#include "engine/byte_source.h"
#include "platform/clock.h"
#include "platform/host_desktop_traces.h"
#include "platform/host_file_system.h"
#include "process/threads.h"
#include "startup/command_line.h"
#include "startup/startup.h"

namespace kw {

// Shown as the caption of message boxes and before the terminal's messages.
inline constexpr const char* kProgramTitle = "Kestrane Wipe";

// The machine's objects, one of each for the whole program, handed to
// whichever runs the commands: the window, or the command-line wipe.
struct ProgramMachine {
  ProgramMachine(DriveMap drives, DesktopHomes homes) : files(std::move(drives)), traces(std::move(homes)) {}
  // The one file layer of the program: every window and step is handed it.
  HostFileSystem files;
  SystemClock clock;
  // The one byte source of the commands.
  ByteSource source;
  // The threads of the machine: the worker of every long command, and the
  // files the Wipe command and the command-line wipe keep under way at once.
  SystemThreads threads;
  // The running user's thumbnails and recent-files lists, which Wipe and
  // Delete clean of their files.
  HostDesktopTraces traces;
};

// Makes the machine's objects from the environment's drive map and the
// user's cache and data homes (read here, once), deletes the
// filler files that a killed free-space wipe left behind (one that will not
// go is tried again by the next Go, which reports it) and sets the title;
// nothing when the drive map is refused (said on the error stream).
std::unique_ptr<ProgramMachine> StartProgramMachine();

// The run without a display: the command-line wipe over the terminal's
// dialogs (which also show the default error handler's messages). Returns
// the exit status (RunWithoutDisplay; 2 when the drive map is refused).
int StartWithoutDisplay(const CommandLine& command, const StartupInfo& start);

// kestrane-wipe --free-space DRIVE, with or without a display: the
// free-space wipe over the terminal (RunFreeSpaceFromCommandLine). FILE
// arguments beside it are a usage error. Returns the exit status.
int StartFreeSpace(const CommandLine& command, const StartupInfo& start);

}  // namespace kw
