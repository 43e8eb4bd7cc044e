// kw_fault_wipe MULTIPLIER PATH: overwrites the file at the program path PATH
// with the file overwrite, reporting a file that cannot be opened. Exit
// status 0 when the overwrite returned, 1 after an I/O error (its text on
// standard error), 2 on bad usage or a malformed drive map.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "drivers/terminal_ui.h"
#include "engine/wipe1.h"
#include "platform/clock.h"
#include "platform/drive_map.h"
#include "platform/file_system.h"
#include "platform/host_file_system.h"
#include "platform/io_error.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MULTIPLIER PATH\n", argv[0]);
    return 2;
  }
  auto drives = kw::DriveMapForProgram();
  if (!drives) return 2;
  kw::HostFileSystem files(std::move(*drives));

  kw::faults::TerminalUi ui;
  kw::SystemClock clock;
  kw::ByteSource source;
  kw::Twipe wipe(files, ui, clock, source);
  wipe.Multiplier = std::atoi(argv[1]);
  wipe.FileName = argv[2];
  wipe.ShowBusy = true;
  try {
    wipe.Execute();
  } catch (const kw::IoError& e) {
    ui.ShowMessage(e.what());
    return 1;
  }
  return 0;
}
