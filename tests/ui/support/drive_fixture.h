#pragma once
// A test's drives: temporary directories mapped as drive letters. The drive
// map, the current directory and the start-up record are put back afterwards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "startup/startup.h"
#include "common/fixtures.h"
#include "platform/drive_map.h"
#include "platform/window/application.h"

namespace kw::testing {

class DriveFixture : public ::testing::Test {
 protected:
  DriveFixture() : savedMap_(CurrentDriveMap()), savedStartup_(Startup()) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) savedCwd_ = cwd;
    SetCurrentDriveMap(DriveMap({{'C', c()}}));
    StartupInfo info;
    info.arguments = {"kestrane-wipe"};
    info.startDirectory = c();
    info.programFile = c_ / "kestrane-wipe";
    SetStartupInfo(std::move(info));
    Application::ResetTermination();
  }
  ~DriveFixture() override {
    if (!savedCwd_.empty() && ::chdir(savedCwd_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << savedCwd_;
    SetCurrentDriveMap(savedMap_);
    SetStartupInfo(savedStartup_);
    Application::ResetTermination();
  }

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

 private:
  DriveMap savedMap_;
  StartupInfo savedStartup_;
  std::string savedCwd_;
};

}  // namespace kw::testing
