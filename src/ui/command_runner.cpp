/*
 * Runs a command's work inside a fresh CommandLoop, with the command UI attached to that loop only
 * while it runs. A file-level pointer records the innermost run, so that RequestCommandStop can
 * reach its loop and stop flag. After the run, errors are rethrown to the caller if no stop was
 * asked for; after a stop they are shown, then the program ends.
 */
#include "ui/command_runner.h"

#include "platform/window/application.h"
#include "platform/window/command_loop.h"

namespace kw {

namespace {

struct Running {
  CommandLoop* loop = nullptr;
  StopFlag* stop = nullptr;
  int exitStatus = 0;
};

Running* current = nullptr;

}  // namespace

bool RunCommand(CommandUserInterface& ui, StopFlag& stop, const std::function<void()>& work) {
  CommandLoop loop;
  Running running{&loop, &stop, 0};
  // Kept so that a run started inside another one restores the outer run when it returns.
  Running* const outer = current;
  current = &running;
  ui.Attach(&loop);
  loop.onFrame = [&ui] { ui.Flush(); };
  std::exception_ptr error;
  try {
    loop.Run(work);
  } catch (const Stopped&) {
  } catch (...) {
    error = std::current_exception();
  }
  ui.Attach(nullptr);
  current = outer;
  if (!stop.Requested()) {
    if (error) std::rethrow_exception(error);
    return true;
  }
  // Stopped: what went wrong on the way out is still shown, then the
  // program ends.
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (...) {
      Application::HandleException();
    }
  }
  Application::Terminate(running.exitStatus);
  return false;
}

bool CommandRunning() { return current != nullptr; }

bool RequestCommandStop(int exitStatus) {
  if (current == nullptr) return false;
  // Only the first request sets the status: RequestCommandStop(2) then RequestCommandStop(3) ends
  // the program with 2.
  if (!current->stop->Requested()) current->exitStatus = exitStatus;
  current->stop->Request();
  current->loop->CloseBoxes();
  return true;
}

}  // namespace kw
