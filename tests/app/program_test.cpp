// The built program, run without a display: the command-line wipe over the
// terminal, end to end. Drive C is a temporary directory (or a small tmpfs).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/fixtures.h"

extern char** environ;

namespace kw {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr const char* kNoDisplay = "Kestrane Wipe: no display; the window needs X11 or Wayland\n";

struct Outcome {
  int status = -1;
  std::string err;
  std::string out;
};

// Runs the program with args in directory cwd, input on its standard input,
// and an environment without any display and with KESTRANE_DRIVES=drives.
Outcome RunProgram(const std::vector<std::string>& args, const std::string& input, const std::string& drives,
                   const std::string& cwd) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM" || name == "KESTRANE_DRIVES")
      continue;
    env.push_back(entry);
  }
  env.push_back("KESTRANE_DRIVES=" + drives);
  std::vector<std::string> argv{KW_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  auto pointers = [](std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
  };
  auto argp = pointers(argv);
  auto envp = pointers(env);

  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  Outcome outcome;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return outcome;
  }
  // The input is small: it fits in the pipe, and end of input follows it.
  if (!input.empty() && ::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    ADD_FAILURE() << "cannot write the input";
  ::close(in[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

// ---------------------------------------------------------------- fixtures

struct FileState {
  std::string contents;
  ino_t inode;
  mode_t mode;
};

// Every regular file below root, by its path relative to root.
std::map<std::string, FileState> Snapshot(const std::string& root) {
  std::map<std::string, FileState> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    const std::string path = entry.path().string();
    const struct stat st = testing::Stat(path);
    files[std::filesystem::relative(path, root).string()] = {ReadFile(path), st.st_ino, st.st_mode};
  }
  return files;
}

bool AllFiller(const std::string& data) {
  return std::all_of(data.begin(), data.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 1 && b <= 240;
  });
}

// Checks that exactly the files in wiped were overwritten in place, and that
// every other file is as it was.
void ExpectWiped(const std::map<std::string, FileState>& before, const std::map<std::string, FileState>& after,
                 const std::vector<std::string>& wiped) {
  EXPECT_EQ(before.size(), after.size());
  for (const auto& [name, old] : before) {
    SCOPED_TRACE(name);
    auto it = after.find(name);
    ASSERT_NE(it, after.end()) << "the file is gone";
    const FileState& now = it->second;
    EXPECT_EQ(now.inode, old.inode);
    EXPECT_EQ(now.mode, old.mode);
    if (std::find(wiped.begin(), wiped.end(), name) != wiped.end()) {
      // A whole number of blocks: as many as the old size needs, at least one.
      const std::size_t blocks = std::max<std::size_t>(1, (old.contents.size() + 32767) / 32768);
      EXPECT_EQ(now.contents.size(), blocks * 32768);
      EXPECT_TRUE(AllFiller(now.contents)) << "not every byte lies in 1..240";
    } else {
      EXPECT_EQ(now.contents, old.contents) << "changed, but should not have been";
    }
  }
}

std::string Substitute(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values)
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

// ---------------------------------------------------------------- the table

struct ProgramCase {
  const char* name;
  std::vector<std::string> args;  // %C: the host root of drive C; %O: a directory on no drive
  const char* input;
  const char* cwd;  // below drive C
  int status;
  const char* err;
  std::vector<std::string> wiped;  // relative to drive C
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class ProgramTest : public ::testing::TestWithParam<ProgramCase> {
 protected:
  void SetUp() override {
    WriteFile(c_ / "f.txt", std::string(40000, 'f'));
    WriteFile(c_ / "g.txt", std::string(100, 'g'));
    WriteFile(c_ / "h.txt", "decoy in the root");
    WriteFile(c_ / "empty.txt", "");
    WriteFile(c_ / "my file.txt", "blank in the name");
    WriteFile(c_ / "ro.txt", std::string(5000, 'r'));
    ASSERT_EQ(::chmod((c_ / "ro.txt").c_str(), 0444), 0);
    ASSERT_EQ(::mkfifo((c_ / "pipe").c_str(), 0644), 0);
    std::filesystem::create_directories(c_ / "sub");
    WriteFile(c_ / "sub/h.txt", std::string(70000, 'h'));
    WriteFile(outside_ / "o.txt", "on no drive");
  }
  TempDir c_;
  TempDir outside_;
};

TEST_P(ProgramTest, WipesTheOneFileNamedAfterConfirmation) {
  const ProgramCase& c = GetParam();
  const std::map<std::string, std::string> values{{"%C", c_.path()}, {"%O", outside_.path()}};
  std::vector<std::string> args;
  for (const auto& arg : c.args) args.push_back(Substitute(arg, values));
  const auto before = Snapshot(c_.path());
  const auto outsideBefore = Snapshot(outside_.path());

  const Outcome outcome = RunProgram(args, c.input, "C=" + c_.path(), c_ / c.cwd);

  EXPECT_EQ(outcome.err, Substitute(c.err, values));
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.out, "");
  ExpectWiped(before, Snapshot(c_.path()), c.wiped);
  ExpectWiped(outsideBefore, Snapshot(outside_.path()), {});
}

#define CONFIRM(name) "Confirm: Vorlent " name " [OK/Cancel] "

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramTest,
    ::testing::Values(
        ProgramCase{"Missing", {"C:\\missing.txt"}, "", "", 0, "Kestrane Wipe: C:\\missing.txt not found\n", {}},
        ProgramCase{"Directory", {"C:\\sub"}, "y\n", "", 0, "Kestrane Wipe: C:\\sub not found\n", {}},
        ProgramCase{"Fifo", {"C:\\pipe"}, "y\n", "", 0, "Kestrane Wipe: C:\\pipe not found\n", {}},
        ProgramCase{"EndOfInputCancels", {"C:\\f.txt"}, "", "", 0, CONFIRM("f.txt"), {}},
        ProgramCase{"AnythingElseCancels", {"C:\\f.txt"}, "no\n", "", 0, CONFIRM("f.txt"), {}},
        ProgramCase{"Ok", {"C:\\f.txt"}, "ok\n", "", 0, CONFIRM("f.txt"), {"f.txt"}},
        ProgramCase{"YesAnyCase", {"c:\\g.txt"}, "YES\n", "", 0, CONFIRM("g.txt"), {"g.txt"}},
        ProgramCase{"EmptyFileGrowsToOneBlock", {"C:\\empty.txt"}, "y\n", "", 0, CONFIRM("empty.txt"), {"empty.txt"}},
        ProgramCase{"Subdirectory", {"C:\\sub\\h.txt"}, "o\n", "", 0, CONFIRM("h.txt"), {"sub/h.txt"}},
        ProgramCase{"HostPath", {"%C/g.txt"}, "y\n", "", 0, CONFIRM("g.txt"), {"g.txt"}},
        ProgramCase{"HostPathOnNoDrive", {"%O/o.txt"}, "y\n", "", 0, "Kestrane Wipe: %O/o.txt not found\n", {}},
        ProgramCase{"RelativeToTheStartDirectory", {"h.txt"}, "y\n", "sub", 0, CONFIRM("h.txt"), {"sub/h.txt"}},
        ProgramCase{"RelativeUpwards", {"../g.txt"}, "y\n", "sub", 0, CONFIRM("g.txt"), {"g.txt"}},
        // f.txt lies in the root of C, which is current by then, but not
        // where the program was started.
        ProgramCase{"RelativeNotInTheStartDirectory", {"f.txt"}, "y\n", "sub", 0, "Kestrane Wipe: f.txt not found\n", {}},
        ProgramCase{"EmptyArgumentSkipped", {"", "C:\\g.txt"}, "y\n", "", 0, CONFIRM("g.txt"), {"g.txt"}},
        ProgramCase{"SecondArgumentIgnored", {"C:\\g.txt", "C:\\f.txt"}, "y\n", "", 0, CONFIRM("g.txt"), {"g.txt"}},
        ProgramCase{"BlankSplitsTheArgument", {"C:\\my", "file.txt"}, "y\n", "", 0, "Kestrane Wipe: C:\\my not found\n", {}},
        ProgramCase{"QuotedBlank", {"C:\\my file.txt"}, "y\n", "", 0, CONFIRM("my file.txt"), {"my file.txt"}},
        ProgramCase{"ReadOnly", {"C:\\ro.txt"}, "y\n", "", 0,
                    CONFIRM("ro.txt") "Kestrane Wipe: Cannot access C:\\ro.txt\n", {}},
        ProgramCase{"Interactive", {}, "", "", 2, kNoDisplay, {}},
        ProgramCase{"OnlyAnEmptyArgument", {""}, "y\n", "", 2, kNoDisplay, {}}),
    [](const ::testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the rest

TEST(ProgramStartTest, MalformedDrivesAreRefused) {
  TempDir c;
  WriteFile(c / "f.txt", "keep");
  const Outcome outcome = RunProgram({"C:\\f.txt"}, "y\n", "C=relative/path", c.path());
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err.rfind("Kestrane Wipe: KESTRANE_DRIVES: ", 0), 0u) << outcome.err;
  EXPECT_EQ(outcome.err.back(), '\n');
  EXPECT_EQ(ReadFile(c / "f.txt"), "keep");
}

// Without a drive C the browser cannot start on "c:\": that error is shown,
// the argument is not examined, and the window would be next.
TEST(ProgramStartTest, NoDriveCIsAnErrorBeforeTheArgument) {
  TempDir d;
  WriteFile(d / "f.txt", "keep");
  const Outcome outcome = RunProgram({"D:\\f.txt"}, "y\n", "D=" + d.path(), d.path());
  EXPECT_EQ(outcome.err, std::string("Kestrane Wipe: I/O error 2: No such file or directory\n") + kNoDisplay);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(ReadFile(d / "f.txt"), "keep");
}

// A disk that fills up during the overwrite: the error is shown, and the
// program goes on as after an interactive start, which needs a display.
TEST(ProgramStartTest, FullDiskDuringTheWipeIsReportedAndTheProgramGoesOn) {
  testing::TmpfsMount disk(1 << 20);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  // One byte now; every pass must make it a whole block.
  WriteFile(disk / "grow.txt", "x");
  {
    const int fd = ::open((disk / "filler").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string chunk(4096, 'z');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ASSERT_EQ(errno, ENOSPC);
    ::close(fd);
  }
  const struct stat before = testing::Stat(disk / "grow.txt");

  const Outcome outcome = RunProgram({"C:\\grow.txt"}, "ok\n", "C=" + disk.path(), disk.path());

  EXPECT_EQ(outcome.err, std::string(CONFIRM("grow.txt")) +
                             "Kestrane Wipe: I/O error 28: No space left on device\n" + kNoDisplay);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(testing::Stat(disk / "grow.txt").st_ino, before.st_ino);
}

}  // namespace
}  // namespace kw
