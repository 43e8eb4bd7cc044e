#pragma once
// kestrane-wipe FILE...: the command-line wipe (RunCommandLineWipe) with what
// the command line adds around it: the arguments resolved against the start
// directory, --report's file, the exit status. And the start without a
// display, which runs it over the terminal.

#include <string>

#include "engine/command_line_wipe.h"
#include "engine/command_ports.h"

namespace kw {

class ByteSource;
class Clock;
class DesktopTraces;
class Dialogs;
class FileSystem;
class Threads;
struct CommandLine;

// The wipe of command's file arguments over ports, each long step through
// run, which ends the application with the stop's status when a close or a
// signal stops it. Returns the exit status: 0 when every file was
// overwritten and reached, 1 otherwise (also when the report cannot be
// created, before any file), 2 when the report is one of the files of the
// run (said on the error stream, before anything is written), after a stop
// the stop's (0 after a close, 128 + N after signal N). Raises IoError as the
// command does, the report's last line written first.
int WipeFileArguments(const CommandLine& command, const std::string& startDirectory, const CommandPorts& ports,
                      const CommandStepRun& run);

// The start without a display: the current directory on "c:\" (as the main
// window's directory list would make it; without drive C that fails before
// any argument), then the command-line wipe over dialogs, its long steps on
// a worker that SIGINT, SIGTERM and SIGHUP stop. Returns the exit status:
// that of the wipe (1 after an error, which is shown), 2 without file
// arguments or with --add (the window cannot be shown). clock, source,
// threads and traces serve the overwrite, as for the main window.
int RunWithoutDisplay(const CommandLine& command, const std::string& startDirectory, FileSystem& files, Clock& clock,
                      ByteSource& source, Dialogs& dialogs, Threads* threads = nullptr,
                      DesktopTraces* traces = nullptr);

}  // namespace kw
