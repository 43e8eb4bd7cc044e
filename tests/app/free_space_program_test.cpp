// kestrane-wipe --free-space DRIVE, the built program end to end: a small
// tmpfs as the drive (or as a directory on no drive), its texts on the
// error stream, its exit statuses, and a signal while it writes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/fixtures.h"

namespace kw {
namespace {

using testing::Child;
using testing::Outcome;
using testing::TempDir;
using testing::TmpfsMount;

constexpr const char* kDoneRun =
    "Kestrane Wipe: Wiping unused space...\n"
    "Kestrane Wipe: Cleanup temp file\n"
    "Kestrane Wipe: done.\n";

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

std::int64_t FreeBytes(const std::string& dir) {
  struct statvfs vfs {};
  if (::statvfs(dir.c_str(), &vfs) != 0) return -1;
  return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

Outcome RunFreeSpace(const std::vector<std::string>& args, const std::string& drives, const std::string& cwd = "/",
                     const std::vector<std::string>& environment = {}) {
  std::vector<std::string> argv{KW_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  Child child(argv, drives, cwd, environment);
  return child.Wait();
}

class FreeSpaceProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!drive_.ok()) GTEST_SKIP() << drive_.why();
  }
  TmpfsMount drive_{8 << 20};
  TempDir other_;
};

struct NamedCase {
  const char* name;
  const char* argument;  // %D: the tmpfs's directory; "rel": its name from its parent
  const char* drives;    // %D, %O (a directory of no interest)
  std::vector<std::string> environment;
};

class FreeSpaceDriveNamed : public FreeSpaceProgram, public ::testing::WithParamInterface<NamedCase> {};

std::string With(std::string text, const std::string& key, const std::string& value) {
  for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

TEST_P(FreeSpaceDriveNamed, FillsTheDriveAndLeavesNothing) {
  const NamedCase& c = GetParam();
  const std::filesystem::path mount = drive_.path();
  std::string argument = With(c.argument, "%D", drive_.path());
  std::string cwd = "/";
  if (argument == "rel") {
    argument = mount.filename();
    cwd = mount.parent_path();
  }
  const std::string drives = With(With(c.drives, "%D", drive_.path()), "%O", other_.path());
  const std::int64_t before = FreeBytes(drive_.path());
  const Outcome outcome = RunFreeSpace({"--free-space", argument}, drives, cwd, c.environment);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, kDoneRun) << "no progress line where the error stream is no terminal";
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(Names(drive_.path()).empty()) << "no filler and no entry left";
  EXPECT_EQ(FreeBytes(drive_.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FreeSpaceDriveNamed,
    ::testing::Values(NamedCase{"Letter", "D:", "C=%O;D=%D", {}}, NamedCase{"LowerCaseLetter", "d:", "C=%O;D=%D", {}},
                      // A directory that is a drive's root is that drive.
                      NamedCase{"DriveRootByPath", "%D", "C=%O;D=%D", {}},
                      NamedCase{"DirectoryOnNoDrive", "%D", "C=%O", {}},
                      NamedCase{"RelativeDirectory", "rel", "C=%O", {}},
                      // A display changes nothing: no window is opened.
                      NamedCase{"WithADisplaySet", "D:", "C=%O;D=%D", {"DISPLAY=:97", "QT_QPA_PLATFORM=offscreen"}}),
    [](const ::testing::TestParamInfo<NamedCase>& info) { return std::string(info.param.name); });

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* err;
};

class FreeSpaceUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(FreeSpaceUsage, IsRefusedWithOneLineAndStatusTwo) {
  const UsageCase& c = GetParam();
  TempDir c_;
  const Outcome outcome = RunFreeSpace(c.args, "C=" + c_.path());
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err, c.err);
  EXPECT_TRUE(Names(c_.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FreeSpaceUsage,
    ::testing::Values(
        UsageCase{"NoDrive",
                  {"--free-space"},
                  "kestrane-wipe: option '--free-space' needs a DRIVE; see 'kestrane-wipe --help'\n"},
        UsageCase{"UnknownLetter",
                  {"--free-space", "Q:"},
                  "kestrane-wipe: --free-space: no drive Q:; see 'kestrane-wipe --help'\n"},
        UsageCase{"NoSuchDirectory",
                  {"--free-space", "/nonexistent/kw"},
                  "kestrane-wipe: --free-space: /nonexistent/kw is no directory; see 'kestrane-wipe --help'\n"},
        UsageCase{"WithAFile",
                  {"--free-space", "C:", "C:\\x.txt"},
                  "kestrane-wipe: --free-space takes no FILE; see 'kestrane-wipe --help'\n"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// A signal while the fillers are written stops the wipe; its fillers are
// deleted before the program ends with 128 + the signal's number. The
// writes are slowed (strace's delay on every write after the first few) so
// that the wipe is still writing whatever the machine's speed, and the test
// looks that a filler is there before it sends the signal.
TEST_F(FreeSpaceProgram, ASignalWhileItWritesDeletesTheFillersFirst) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signo);
    Child child({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64", "-e",
                 "inject=pwrite64:delay_enter=200000:when=20+", KW_PROGRAM, "--free-space", "D:"},
                "C=" + other_.path() + ";D=" + drive_.path());
    // The first filler has blocks in it: the fill is under way.
    bool underWay = false;
    for (int i = 0; i < 6000 && !underWay; ++i) {
      std::error_code ec;
      underWay = std::filesystem::exists(drive_ / "unused1.tmp", ec) &&
                 std::filesystem::file_size(drive_ / "unused1.tmp", ec) >= 10 * 32768;
      if (!underWay) ::usleep(10'000);
    }
    ASSERT_TRUE(underWay) << "the wipe never began to write";
    // To the program itself, strace's child; strace ends with its status.
    std::ifstream children("/proc/" + std::to_string(child.pid()) + "/task/" + std::to_string(child.pid()) +
                           "/children");
    pid_t program = 0;
    ASSERT_TRUE(children >> program) << "no traced program";
    ASSERT_EQ(::kill(program, signo), 0);
    const Outcome outcome = child.Wait();
    EXPECT_EQ(outcome.status, 128 + signo) << outcome.err;
    EXPECT_EQ(outcome.err.find("done."), std::string::npos);
    EXPECT_TRUE(Names(drive_.path()).empty()) << "the fillers are deleted";
  }
}

}  // namespace
}  // namespace kw
