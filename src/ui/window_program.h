#pragma once
// The window program's choice, once main() has read the command line and
// made the machine's objects: file arguments (without --add) are wiped
// first, without a window, over the program's dialogs; the main window is
// made when there are none, or after that wipe's I/O error.

#include <optional>

#include "ui/window_start.h"

namespace kw {

class ByteSource;
class Clock;
class DesktopTraces;
class FileSystem;
class Threads;
class Tmain;
struct CommandLine;

// Returns the exit status when the program ends without its window (the
// command-line wipe ran to its end or was stopped). Otherwise makes the main
// window in form (the application's main form, its creation steps run,
// --add's files picked) and returns nothing: the caller runs the event loop.
// After the command-line wipe's I/O error (shown in start's dialogs) the
// program ends with 1 once the window is closed: not every file named was
// wiped. files, clock, source, threads and traces are the machine's, handed
// to the wipe and to the window.
std::optional<int> StartWindowProgram(Tmain*& form, const CommandLine& command, const WindowStart& start,
                                      FileSystem& files, Clock& clock, ByteSource& source, Threads* threads = nullptr,
                                      DesktopTraces* traces = nullptr);

}  // namespace kw
