#include "app/program_start.h"

#include <utility>

#include "platform/drive_map.h"
#include "platform/filler_state_file.h"
#include "platform/window/application.h"
#include "startup/startup.h"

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

}  // namespace kw
