#include "ui/window_command.h"

#include "process/command_runner.h"
#include "terminal/application.h"
#include "desktop/command_loop.h"

namespace kw {

bool RunCommand(CommandUserInterface& ui, StopFlag& stop, const std::function<void()>& work) {
  CommandLoop loop;
  CommandRunner runner(loop, [&stop, &loop] {
    stop.Request();
    loop.CloseBoxes();
  });
  ui.Attach(&loop);
  loop.onFrame = [&ui] { ui.Flush(); };
  bool finished = false;
  try {
    // A stop is no error to report.
    finished = loop.Run(runner, [&work] {
      try {
        work();
      } catch (const Stopped&) {
      }
    });
  } catch (...) {
    ui.Attach(nullptr);
    throw;
  }
  ui.Attach(nullptr);
  if (finished) return true;
  // Stopped: what went wrong on the way out is still shown, then the
  // program ends.
  if (const std::exception_ptr error = runner.StopError()) {
    try {
      std::rethrow_exception(error);
    } catch (...) {
      Application::HandleException();
    }
  }
  Application::Terminate(runner.ExitStatus());
  return false;
}

bool CommandRunning() { return CommandRunner::Active() != nullptr; }

bool RequestCommandStop(int exitStatus) {
  CommandRunner* const running = CommandRunner::Active();
  if (running == nullptr) return false;
  running->RequestStop(exitStatus);
  return true;
}

}  // namespace kw
