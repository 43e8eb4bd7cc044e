/*
 * Builds the program's shared objects once and starts the two runs that need no window: the
 * terminal wipe and the free-space wipe. Both first call StartProgramMachine, so filler files left
 * by a killed free-space wipe are reclaimed before either run touches the drives.
 */
#include "app/program_start.h"

#include <cstdio>
#include <utility>

#include "platform/drive_map.h"
#include "platform/filler_state_file.h"
#include "startup/argument_wipe.h"
#include "startup/command_line.h"
#include "startup/free_space_helper_client.h"
#include "startup/free_space_run.h"
#include "terminal/application.h"
#include "terminal/dialogs.h"

namespace kw {

std::unique_ptr<ProgramMachine> StartProgramMachine() {
  auto drives = DriveMapForProgram();
  if (!drives) return nullptr;
  auto machine = std::make_unique<ProgramMachine>(std::move(*drives), DesktopHomesFromEnvironment());
  static_cast<void>(FillerStateFile(machine->files.Drives()).Reclaim());
  Application::SetTitle(kProgramTitle);
  return machine;
}

int StartWithoutDisplay(const CommandLine& command, const StartupInfo& start) {
  TerminalDialogs dialogs;
  // The terminal dialogs take the default error handler's messages only for this run; they are
  // unset before returning because dialogs is destroyed when the function ends.
  Application::SetErrorDialogs(&dialogs);
  const auto machine = StartProgramMachine();
  if (!machine) return 2;
  const int status = RunWithoutDisplay(command, start.startDirectory, machine->files, machine->clock, machine->source,
                                       dialogs, &machine->threads, &machine->traces);
  Application::SetErrorDialogs(nullptr);
  return status;
}

int StartFreeSpace(const CommandLine& command, const StartupInfo& start) {
  // --add counts like a FILE here, so either is refused before any machine object is made.
  if (!command.files.empty() || command.add) {
    std::fputs("kestrane-wipe: --free-space takes no FILE; see 'kestrane-wipe --help'\n", stderr);
    return kExitUsage;
  }
  const auto machine = StartProgramMachine();
  if (!machine) return kExitUsage;
  PkexecLauncher launcher;
  return RunFreeSpaceFromCommandLine(*command.freeSpace, start.startDirectory, machine->files, machine->clock,
                                     machine->source, machine->threads, stderr, launcher, command.report,
                                     command.reportNames);
}

}  // namespace kw
