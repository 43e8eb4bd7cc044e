#include "app/program_start.h"

#include <cstdio>
#include <utility>

#include "platform/drive_map.h"
#include "platform/filler_state_file.h"
#include "startup/command_line.h"
#include "startup/free_space_helper_client.h"
#include "startup/free_space_run.h"
#include "startup/startup.h"
#include "terminal/application.h"

namespace kw {

std::unique_ptr<ProgramMachine> StartProgramMachine() {
  auto drives = DriveMapForProgram();
  if (!drives) return nullptr;
  auto machine = std::make_unique<ProgramMachine>(std::move(*drives), DesktopHomesFromEnvironment());
  static_cast<void>(FillerStateFile(machine->files.Drives()).Reclaim());
  Application::SetTitle(kProgramTitle);
  return machine;
}

int StartWithoutDisplay() {
  const auto machine = StartProgramMachine();
  if (!machine) return 2;
  return RunWithoutDisplay(machine->files, machine->clock, machine->source, &machine->threads, &machine->traces);
}

int StartFreeSpace(const std::string& drive, bool filesGiven, const std::string& report, bool reportNames) {
  if (filesGiven) {
    std::fputs("kestrane-wipe: --free-space takes no FILE; see 'kestrane-wipe --help'\n", stderr);
    return kExitUsage;
  }
  const auto machine = StartProgramMachine();
  if (!machine) return kExitUsage;
  PkexecLauncher launcher;
  return RunFreeSpaceFromCommandLine(drive, machine->files, machine->clock, machine->source, machine->threads, stderr,
                                     launcher, report, reportNames);
}

}  // namespace kw
