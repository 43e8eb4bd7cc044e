#pragma once
// A test's drives: temporary directories mapped as drive letters, and the
// host file layer over them; the start the main window is handed. The
// current directory is put back afterwards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/fixtures.h"
#include "desktop/command_loop.h"
#include "engine/byte_source.h"
#include "platform/clock.h"
#include "platform/drive_map.h"
#include "platform/host_file_system.h"
#include "process/threads.h"
#include "support/scripted_dialogs.h"
#include "terminal/application.h"
#include "ui/window_start.h"

namespace kw::testing {

class DriveFixture : public ::testing::Test {
 protected:
  DriveFixture() {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) savedCwd_ = cwd;
    Application::ResetTermination();
  }
  ~DriveFixture() override {
    if (!savedCwd_.empty() && ::chdir(savedCwd_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << savedCwd_;
    Application::ResetTermination();
  }

  // What main() hands the window: dialogs, the command loop and the shell
  // below, the start directory (drive C's host directory), the program file
  // (in it) and --add's arguments.
  WindowStart Start(Dialogs& dialogs, std::vector<std::string> added = {}) {
    return WindowStart{dialogs, commands, shell, startDirectory, programFile, homeDirectory, std::move(added)};
  }

  // Drive C alone, on c().
  DriveMap DrivesOfC() const { return DriveMap({{'C', c()}}); }

  // The host directory of drive C.
  const std::string& c() const { return c_.path(); }
  std::string C(const std::string& name) const { return c_ / name; }

  static std::string Cwd() {
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string();
  }

  TempDir c_;
  std::string startDirectory = c();
  std::string programFile = c_ / "kestrane-wipe";
  // The user's home directory as main() would hand it (none by default).
  std::string homeDirectory;
  // This machine's files through the test's drives (drive C at first).
  HostFileSystem hostFiles{DrivesOfC()};
  // What the main window is handed of the machine besides its files: this
  // machine's clock, the byte source of its commands, the loop its long
  // commands run through (on this machine's threads), and a shell that
  // records what Help opens.
  SystemClock machineClock;
  ByteSource byteSource;
  SystemThreads machineThreads;
  CommandLoop commands{machineThreads};
  RecordingShell shell;

 private:
  std::string savedCwd_;
};

}  // namespace kw::testing
