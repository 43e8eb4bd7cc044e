#pragma once
// A test's drives: temporary directories mapped as drive letters, and the
// host file layer over them. The current directory and the start-up record
// are put back afterwards.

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
#include "startup/startup.h"

namespace kw::testing {

class DriveFixture : public ::testing::Test {
 protected:
  DriveFixture() : savedStartup_(Startup()) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) savedCwd_ = cwd;
    StartupInfo info;
    info.arguments = {"kestrane-wipe"};
    info.startDirectory = c();
    info.programFile = c_ / "kestrane-wipe";
    SetStartupInfo(std::move(info));
    Application::ResetTermination();
  }
  ~DriveFixture() override {
    if (!savedCwd_.empty() && ::chdir(savedCwd_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << savedCwd_;
    SetStartupInfo(savedStartup_);
    Application::ResetTermination();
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

  static void SetArguments(std::vector<std::string> arguments) {
    StartupInfo info = Startup();
    info.arguments = std::move(arguments);
    SetStartupInfo(std::move(info));
  }

  TempDir c_;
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
  StartupInfo savedStartup_;
  std::string savedCwd_;
};

}  // namespace kw::testing
