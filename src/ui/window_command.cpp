#include "ui/window_command.h"

#include "desktop/command_loop.h"
#include "terminal/application.h"

namespace kw {

bool RunCommand(CommandLoop& commands, CommandUserInterface& ui, StopFlag& stop, const std::function<void()>& work) {
  ui.Attach(&commands);
  commands.onFrame = [&ui] { ui.Flush(); };
  bool finished = false;
  try {
    // A stop is no error to report.
    finished = commands.Run(
        [&work] {
          try {
            work();
          } catch (const Stopped&) {
          }
        },
        [&stop] { stop.Request(); });
  } catch (...) {
    commands.onFrame = {};
    ui.Attach(nullptr);
    throw;
  }
  commands.onFrame = {};
  ui.Attach(nullptr);
  if (finished) return true;
  // Stopped: what went wrong on the way out is still shown, then the
  // program ends.
  if (const std::exception_ptr error = commands.StopError()) {
    try {
      std::rethrow_exception(error);
    } catch (...) {
      Application::HandleException();
    }
  }
  Application::Terminate(commands.ExitStatus());
  return false;
}

}  // namespace kw
