// kw_fault_free_space LETTER: the free-space wipe of the drive LETTER. Its
// messages go to standard error as "Kestrane Wipe: <text>"; the status line's
// last text goes to standard output when the wipe ends. Exit status 0 when
// the wipe ended normally, 1 after an I/O error (its text on standard error),
// 2 on bad usage or a malformed drive map.

#include <cstdio>
#include <string>

#include "drivers/terminal_ui.h"
#include "engine/free_space_go.h"
#include "engine/free_space_wipe.h"
#include "platform/clock.h"
#include "platform/drive_map.h"
#include "platform/file_system.h"
#include "platform/host_file_system.h"
#include "platform/io_error.h"

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0' || argv[1][1] != '\0') {
    std::fprintf(stderr, "usage: %s LETTER\n", argv[0]);
    return 2;
  }
  auto drives = kw::DriveMapForProgram();
  if (!drives) return 2;
  kw::HostFileSystem files(std::move(*drives));

  kw::faults::TerminalUi ui;
  kw::SystemClock clock;
  kw::ByteSource source;
  kw::FreeSpaceWipe wipe(files, ui, clock, source);
  int status = 0;
  try {
    static_cast<void>(kw::RunGo(wipe, ui, argv[1][0], {[](bool) {}, {}, {}}));
  } catch (const kw::IoError& e) {
    ui.ShowMessage(e.what());
    status = 1;
  }
  std::printf("%s\n", ui.status.c_str());
  return status;
}
