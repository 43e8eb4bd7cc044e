// Kestrane Wipe: the program file a user runs. Without a display it does the
// whole run itself and loads no window library; with one it becomes the
// window program beside it (kestrane-wipe-window), the same process with the
// same arguments.

#include <string>

#include "app/program_start.h"
#include "process/sibling_program.h"
#include "startup/command_line.h"
#include "startup/startup.h"
#include "terminal/application.h"
#include "terminal/dialogs.h"

int main(int argc, char** argv) {
  // Before anything can change the current directory.
  const kw::StartupInfo start = kw::CaptureStartup(argc, argv);
  // The one reading of the command line. --help, --version and a usage error
  // answer before anything is opened.
  const kw::CommandLine command = kw::ParseCommandLine(start.arguments);
  if (const auto answered = kw::AnswerBeforeRunning(command)) return *answered;
  // The free-space wipe from the command line needs no window, display or not.
  if (command.freeSpace) return kw::StartFreeSpace(command, start);

  if (!kw::Application::DisplayAvailable()) return kw::StartWithoutDisplay(command, start);

  constexpr const char* kWindowProgram = "kestrane-wipe-window";
  const std::error_code failed = kw::ExecSiblingProgram(kWindowProgram, argv);
  kw::Application::SetTitle(kw::kProgramTitle);
  kw::TerminalDialogs dialogs;
  dialogs.ShowMessage("cannot start the window program " + kw::SiblingProgramPath(kWindowProgram) + ": " +
                      failed.message());
  return kw::kExitUsage;
}
