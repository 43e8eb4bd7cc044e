#pragma once
// A long command of the window (Wipe, Delete, Go, the command-line wipe with
// a display): its work runs through the command runner while the window
// stays alive (see CommandLoop). The work touches no widget and no list: it
// gets copies, and the command applies its results afterwards on the GUI
// thread.

#include <functional>

#include "engine/stop_flag.h"
#include "ui/command_ui.h"

namespace kw {

// Runs work with ui carried across. True when work ran to its end; an
// IoError it raised is raised here, as if work had run on the GUI thread.
// False when the command was stopped (RequestCommandStop): the application
// has then been told to end.
bool RunCommand(CommandUserInterface& ui, StopFlag& stop, const std::function<void()>& work);

// Whether a command runs now.
bool CommandRunning();

// Asks the running command to stop at its next block (stop is set, its
// message box closed); once it has stopped the program ends with
// exitStatus. False when no command runs.
bool RequestCommandStop(int exitStatus);

}  // namespace kw
