#include "app/without_display.h"

#include <utility>

#include "engine/byte_source.h"
#include "platform/clock.h"
#include "platform/drive_map.h"
#include "platform/filler_state_file.h"
#include "platform/host_file_system.h"
#include "platform/threads.h"
#include "platform/window/application.h"
#include "startup/startup.h"

namespace kw {

int StartWithoutDisplay() {
  auto drives = DriveMapForProgram();
  if (!drives) return 2;
  HostFileSystem files(std::move(*drives));
  SystemClock clock;
  ByteSource source;
  // The threads of the files the command-line wipe keeps under way at once.
  SystemThreads threads;
  // Filler files that a killed free-space wipe left behind are deleted first.
  static_cast<void>(FillerStateFile(files.Drives()).Reclaim());
  Application::SetTitle(kProgramTitle);
  return RunWithoutDisplay(files, clock, source, &threads);
}

}  // namespace kw
