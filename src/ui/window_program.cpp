#include "ui/window_program.h"

#include "engine/command_ports.h"
#include "engine/stop_flag.h"
#include "platform/file_system.h"
#include "startup/argument_wipe.h"
#include "startup/command_line.h"
#include "startup/dialogs_ui.h"
#include "terminal/application.h"
#include "ui/addlist.h"
#include "ui/command_ui.h"
#include "ui/window_command.h"

namespace kw {

namespace {

void MakeWindow(Tmain*& form, const WindowStart& start, FileSystem& files, Clock& clock, ByteSource& source,
                Threads* threads, DesktopTraces* traces) {
  Application::CreateForm(form, files, clock, source, start, threads, traces);
}

}  // namespace

std::optional<int> StartWindowProgram(Tmain*& form, const CommandLine& command, const WindowStart& start,
                                      FileSystem& files, Clock& clock, ByteSource& source, Threads* threads,
                                      DesktopTraces* traces) {
  const bool wipesFiles = command.action == CommandLine::Action::kRun && !command.add && !command.files.empty();
  if (!wipesFiles) {
    WindowStart windowStart = start;
    if (command.add) windowStart.added = command.files;
    MakeWindow(form, windowStart, files, clock, source, threads, traces);
    return std::nullopt;
  }
  // The current directory on "c:\", as the window's directory list makes it
  // before anything else: without drive C no argument is examined, and the
  // window's own creation steps show that error.
  bool onDriveC = true;
  try {
    files.SetCurrentDir("c:\\");
  } catch (...) {
    onDriveC = false;
  }
  if (onDriveC) {
    // Messages and questions in the program's boxes; the long steps on a
    // worker while this thread keeps the boxes alive, stopped by a signal.
    DialogsUserInterface boxes(start.dialogs);
    CommandUserInterface ui(boxes);
    StopFlag stop;
    const CommandPorts ports{files, source, clock, ui, stop, threads, traces};
    const CommandStepRun run = [&start, &ui, &stop](const std::function<void()>& work) {
      return RunCommand(start.commands, ui, stop, work);
    };
    try {
      return WipeFileArguments(command, start.startDirectory, ports, run);
    } catch (...) {
      Application::HandleException(start.dialogs);
    }
  }
  // The files from the error on are left as they were: the window serves,
  // and the program ends with 1 once it is closed.
  MakeWindow(form, start, files, clock, source, threads, traces);
  form->EndWith(kExitNotAllWiped);
  return std::nullopt;
}

}  // namespace kw
