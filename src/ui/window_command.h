#pragma once
// A long command of the window (Wipe, Delete, Go, the command-line wipe with
// a display): its work runs through the window's command loop while the
// window stays alive (see CommandLoop). The work touches no widget and no
// list: it gets copies, and the command applies its results afterwards on
// the GUI thread.

#include <functional>

#include "engine/stop_flag.h"
#include "ui/command_ui.h"

namespace kw {

class CommandLoop;

// Runs work on commands with ui carried across; a stop (a close, a signal:
// commands.RequestStop) sets stop. True when work ran to its end; an IoError
// it raised is raised here, as if work had run on the GUI thread. False when
// the command was stopped: the application has then been told to end.
bool RunCommand(CommandLoop& commands, CommandUserInterface& ui, StopFlag& stop, const std::function<void()>& work);

}  // namespace kw
