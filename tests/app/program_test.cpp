// The built program, run without a display: the command-line wipe over the
// terminal, end to end. Drive C is a temporary directory (or a small tmpfs).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/file_snapshot.h"
#include "common/fixtures.h"

namespace kw {
namespace {

using testing::AllFiller;
using testing::FileState;
using testing::Outcome;
using testing::ReadFile;
using testing::Snapshot;
using testing::TempDir;
using testing::WriteFile;

constexpr const char* kNoDisplay = "Kestrane Wipe: no display; the window needs X11 or Wayland\n";

// Runs the program with args in directory cwd, input on its standard input,
// and an environment without any display and with KESTRANE_DRIVES=drives.
Outcome RunProgram(const std::vector<std::string>& args, const std::string& input, const std::string& drives,
                   const std::string& cwd) {
  std::vector<std::string> argv{KW_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  testing::Child child(argv, drives, cwd);
  child.Input(input);
  return child.Wait();
}

// ---------------------------------------------------------------- fixtures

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
    WriteFile(c_ / "-dash.txt", "begins with a dash");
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
        ProgramCase{"Missing", {"C:\\missing.txt"}, "", "", 1, "Kestrane Wipe: C:\\missing.txt not found\n", {}},
        ProgramCase{"Directory", {"C:\\sub"}, "y\n", "", 1, "Kestrane Wipe: C:\\sub not found\n", {}},
        ProgramCase{"Fifo", {"C:\\pipe"}, "y\n", "", 1, "Kestrane Wipe: C:\\pipe not found\n", {}},
        ProgramCase{"EndOfInputCancels", {"C:\\f.txt"}, "", "", 1, CONFIRM("f.txt"), {}},
        ProgramCase{"AnythingElseCancels", {"C:\\f.txt"}, "no\n", "", 1, CONFIRM("f.txt"), {}},
        ProgramCase{"Ok", {"C:\\f.txt"}, "ok\n", "", 0, CONFIRM("f.txt"), {"f.txt"}},
        ProgramCase{"YesAnyCase", {"c:\\g.txt"}, "YES\n", "", 0, CONFIRM("g.txt"), {"g.txt"}},
        ProgramCase{"EmptyFileGrowsToOneBlock", {"C:\\empty.txt"}, "y\n", "", 0, CONFIRM("empty.txt"), {"empty.txt"}},
        ProgramCase{"Subdirectory", {"C:\\sub\\h.txt"}, "o\n", "", 0, CONFIRM("h.txt"), {"sub/h.txt"}},
        ProgramCase{"HostPath", {"%C/g.txt"}, "y\n", "", 0, CONFIRM("g.txt"), {"g.txt"}},
        ProgramCase{"HostPathOnNoDrive", {"%O/o.txt"}, "y\n", "", 1, "Kestrane Wipe: %O/o.txt not found\n", {}},
        ProgramCase{"RelativeToTheStartDirectory", {"h.txt"}, "y\n", "sub", 0, CONFIRM("h.txt"), {"sub/h.txt"}},
        ProgramCase{"RelativeUpwards", {"../g.txt"}, "y\n", "sub", 0, CONFIRM("g.txt"), {"g.txt"}},
        // f.txt lies in the root of C, which is current by then, but not
        // where the program was started.
        ProgramCase{
            "RelativeNotInTheStartDirectory", {"f.txt"}, "y\n", "sub", 1, "Kestrane Wipe: f.txt not found\n", {}},
        ProgramCase{"EmptyArgumentSkipped", {"", "C:\\g.txt"}, "y\n", "", 0, CONFIRM("g.txt"), {"g.txt"}},
        // Several files: each in turn, as the first one.
        ProgramCase{"EachArgumentInTurn",
                    {"C:\\g.txt", "C:\\f.txt"},
                    "y\ny\n",
                    "",
                    0,
                    CONFIRM("g.txt") CONFIRM("f.txt"),
                    {"g.txt", "f.txt"}},
        ProgramCase{"OneCancelledOfTwo",
                    {"C:\\g.txt", "C:\\f.txt"},
                    "n\ny\n",
                    "",
                    1,
                    CONFIRM("g.txt") CONFIRM("f.txt"),
                    {"f.txt"}},
        ProgramCase{"EndOfInputCancelsTheRest",
                    {"C:\\g.txt", "C:\\f.txt", "C:\\empty.txt"},
                    "y\n",
                    "",
                    1,
                    CONFIRM("g.txt") CONFIRM("f.txt") CONFIRM("empty.txt"),
                    {"g.txt"}},
        ProgramCase{
            "MissingThenTheNextGoesOn",
            {"C:\\missing.txt", "g.txt", "C:\\sub"},
            "y\n",
            "",
            1,
            "Kestrane Wipe: C:\\missing.txt not found\n" CONFIRM("g.txt") "Kestrane Wipe: C:\\sub not found\n",
            {"g.txt"}},
        ProgramCase{"ReadOnlyThenTheNextGoesOn",
                    {"C:\\ro.txt", "C:\\g.txt"},
                    "y\ny\n",
                    "",
                    1,
                    CONFIRM("ro.txt") "Kestrane Wipe: Cannot access C:\\ro.txt\n" CONFIRM("g.txt"),
                    {"g.txt"}},
        ProgramCase{"BlankSplitsTheArgument",
                    {"C:\\my", "file.txt"},
                    "y\n",
                    "",
                    1,
                    "Kestrane Wipe: C:\\my not found\nKestrane Wipe: file.txt not found\n",
                    {}},
        // Options: "--" ends them; before it anything that begins with "-"
        // and is no option of the program is a usage error, nothing opened.
        ProgramCase{
            "DoubleDashEndsTheOptions", {"--", "-dash.txt"}, "y\n", "", 0, CONFIRM("-dash.txt"), {"-dash.txt"}},
        ProgramCase{
            "HelpAfterDoubleDashIsAFile", {"--", "--help"}, "y\n", "", 1, "Kestrane Wipe: --help not found\n", {}},
        ProgramCase{"UnknownOption",
                    {"--bogus", "C:\\f.txt"},
                    "y\n",
                    "",
                    2,
                    "kestrane-wipe: unknown option '--bogus'; see 'kestrane-wipe --help'\n",
                    {}},
        ProgramCase{"ShortOptionIsUnknown",
                    {"-h"},
                    "y\n",
                    "",
                    2,
                    "kestrane-wipe: unknown option '-h'; see 'kestrane-wipe --help'\n",
                    {}},
        ProgramCase{"UnknownOptionAfterAFile",
                    {"C:\\f.txt", "-dash.txt"},
                    "y\ny\n",
                    "",
                    2,
                    "kestrane-wipe: unknown option '-dash.txt'; see 'kestrane-wipe --help'\n",
                    {}},
        ProgramCase{"UnknownOptionWinsOverHelp",
                    {"--help", "--frob"},
                    "",
                    "",
                    2,
                    "kestrane-wipe: unknown option '--frob'; see 'kestrane-wipe --help'\n",
                    {}},
        // --add needs the window; here there is none.
        ProgramCase{"AddWithoutADisplay", {"--add", "C:\\f.txt"}, "y\n", "", 2, kNoDisplay, {}},
        ProgramCase{"QuotedBlank", {"C:\\my file.txt"}, "y\n", "", 0, CONFIRM("my file.txt"), {"my file.txt"}},
        ProgramCase{"ReadOnly",
                    {"C:\\ro.txt"},
                    "y\n",
                    "",
                    1,
                    CONFIRM("ro.txt") "Kestrane Wipe: Cannot access C:\\ro.txt\n",
                    {}},
        ProgramCase{"Interactive", {}, "", "", 2, kNoDisplay, {}},
        ProgramCase{"OnlyAnEmptyArgument", {""}, "y\n", "", 2, kNoDisplay, {}}),
    [](const ::testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- links

// Paths through symbolic links, ".." and roots. Drive C is top/c, which
// holds realdir/target.txt ("precious"), target.txt ("bystander"), the link
// lnk -> realdir/sub and the link out -> ../elsewhere (on no drive).
struct PathCase {
  const char* name;
  std::string argument;            // %C: the host root of drive C
  const char* cwd;                 // below drive C
  const char* confirmed;           // the name the confirmation shows; nullptr for "not found"
  std::vector<std::string> wiped;  // relative to top
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class ProgramPathTest : public ::testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(c_ + "/realdir/sub");
    std::filesystem::create_directories(c_ + "/sub");
    std::filesystem::create_directories(top_ / "elsewhere");
    WriteFile(c_ + "/realdir/target.txt", "precious");
    WriteFile(c_ + "/target.txt", "bystander");
    WriteFile(c_ + "/sub/in.txt", "in sub");
    WriteFile(top_ / "elsewhere/e.txt", "on no drive");
    WriteFile(top_ / "beside.txt", "beside the root");
    ASSERT_EQ(::symlink("realdir/sub", (c_ + "/lnk").c_str()), 0);
    ASSERT_EQ(::symlink("../elsewhere", (c_ + "/out").c_str()), 0);
  }
  TempDir top_;
  const std::string c_ = top_ / "c";
};

TEST_P(ProgramPathTest, WipesTheFileTheSystemFindsUnderThatName) {
  const PathCase& c = GetParam();
  const std::string argument = Substitute(c.argument, {{"%C", c_}});
  const auto before = Snapshot(top_.path());

  const Outcome outcome = RunProgram({argument}, "ok\n", "C=" + c_, c_ + "/" + c.cwd);

  const std::string expected = c.confirmed != nullptr
                                   ? std::string("Confirm: Vorlent ") + c.confirmed + " [OK/Cancel] "
                                   : "Kestrane Wipe: " + argument + " not found\n";
  EXPECT_EQ(outcome.err, expected);
  EXPECT_EQ(outcome.status, c.confirmed != nullptr ? 0 : 1);
  ExpectWiped(before, Snapshot(top_.path()), c.wiped);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramPathTest,
    ::testing::Values(
        // "lnk/.." is the directory above where lnk leads: realdir.
        PathCase{"LinkBeforeDotDot", "lnk/../target.txt", "", "target.txt", {"c/realdir/target.txt"}},
        PathCase{"LinkBeforeDotDotAbsolute", "%C/lnk/../target.txt", "", "target.txt", {"c/realdir/target.txt"}},
        PathCase{"DotDotBeforeLink", "realdir/../lnk/../target.txt", "", "target.txt", {"c/realdir/target.txt"}},
        PathCase{"LinkAfterDotDot", "../lnk/../target.txt", "realdir", "target.txt", {"c/realdir/target.txt"}},
        // A link that leads out of every drive names no file of a drive.
        PathCase{"LinkOutOfTheDrive", "out/e.txt", "", nullptr, {}},
        PathCase{"LinkOutOfTheDriveAndBack", "out/../c/target.txt", "", "target.txt", {"c/target.txt"}},
        // On this machine ".." at the drive's root leaves the drive ...
        PathCase{"HostDotDotAtTheRoot", "../beside.txt", "", nullptr, {}},
        // ... while a program path is read by name, and its root is its own parent.
        PathCase{"ProgramDotDotAtTheRoot", "C:\\..\\target.txt", "", "target.txt", {"c/target.txt"}},
        PathCase{"ProgramPathByName", "C:\\lnk\\..\\target.txt", "", "target.txt", {"c/target.txt"}},
        // "/" is no separator of a program path, and no name holds one.
        PathCase{"SlashInAProgramPath", "C:/sub/in.txt", "", nullptr, {}},
        PathCase{"SlashAfterTheRoot", "C:\\sub/in.txt", "", nullptr, {}}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// The name is swapped for a link to another file while the confirmation
// waits: what is overwritten is the file that was there when it was asked.
TEST(ProgramConfirmationTest, ASwapDuringTheQuestionDoesNotChooseTheFile) {
  TempDir c;
  WriteFile(c / "f.txt", std::string(5000, 'f'));
  WriteFile(c / "victim.txt", "not named by the user");
  const struct stat named = testing::Stat(c / "f.txt");

  testing::Child child({KW_PROGRAM, "C:\\f.txt"}, "C=" + c.path(), c.path());
  ASSERT_TRUE(child.ReadErrorUntil(CONFIRM("f.txt")));
  ASSERT_EQ(::rename((c / "f.txt").c_str(), (c / "moved.txt").c_str()), 0);
  ASSERT_EQ(::symlink("victim.txt", (c / "f.txt").c_str()), 0);
  child.Input("ok\n");
  const Outcome outcome = child.Wait();

  EXPECT_EQ(outcome.err, CONFIRM("f.txt"));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(ReadFile(c / "victim.txt"), "not named by the user");
  EXPECT_EQ(testing::Stat(c / "moved.txt").st_ino, named.st_ino);
  const std::string moved = ReadFile(c / "moved.txt");
  EXPECT_EQ(moved.size(), 32768u);
  EXPECT_TRUE(AllFiller(moved));
}

// ---------------------------------------------------------------- options

// --help and --version answer on standard output and open nothing, even
// with files named beside them.
// -r and -r -u on a tree of every kind of entry: the answers, the status,
// what was overwritten and what is left.
struct FolderRunCase {
  const char* name;
  std::vector<std::string> args;
  const char* input;
  int status;
  bool overwritten;  // top's own files
  bool removed;      // top and what may go of it
  const char* said;  // in the error stream
};

void PrintTo(const FolderRunCase& c, std::ostream* os) { *os << c.name; }

class ProgramFolderTest : public ::testing::TestWithParam<FolderRunCase> {};

TEST_P(ProgramFolderTest, WipesAndRemovesAFolderTree) {
  const FolderRunCase& c = GetParam();
  TempDir drive;
  std::filesystem::create_directories(drive / "top/sub");
  std::filesystem::create_directories(drive / "outside");
  // Bytes no pass writes (0xff), so that what is unwritten shows.
  WriteFile(drive / "top/a.txt", "a\xff");
  WriteFile(drive / "top/sub/b.txt", "bb\xff");
  WriteFile(drive / "outside/o.txt", "outside");
  ::symlink((drive / "outside").c_str(), (drive / "top/sub/to-outside").c_str());
  ::mkfifo((drive / "top/fifo").c_str(), 0644);
  if (std::string(c.name).find("Shared") != std::string::npos)
    ::link((drive / "outside/o.txt").c_str(), (drive / "top/shared").c_str());
  const Outcome outcome = RunProgram(c.args, c.input, "C=" + drive.path(), drive.path());
  EXPECT_EQ(outcome.status, c.status) << outcome.err;
  EXPECT_NE(outcome.err.find(c.said), std::string::npos) << outcome.err;
  EXPECT_EQ(ReadFile(drive / "outside/o.txt"), "outside");
  EXPECT_TRUE(std::filesystem::exists(drive / "outside/o.txt"));
  if (c.removed) {
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(drive / "top/sub")));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(drive / "top/fifo")));
  } else {
    EXPECT_EQ(AllFiller(ReadFile(drive / "top/a.txt")), c.overwritten);
    EXPECT_EQ(AllFiller(ReadFile(drive / "top/sub/b.txt")), c.overwritten);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramFolderTest,
    ::testing::Values(
        FolderRunCase{"RecursiveOk",
                      {"-r", "top"},
                      "y\n",
                      0,
                      true,
                      false,
                      "Confirm: Wipe 2 files (5 bytes) in 1 folder? [OK/Cancel]"},
        FolderRunCase{
            "RecursiveCancel", {"-r", "top"}, "n\n", 1, false, false, "Wipe 2 files (5 bytes) in 1 folder?"},
        FolderRunCase{"DirectoryWithoutRecursive", {"top"}, "y\n", 1, false, false, "top not found"},
        FolderRunCase{"RecursiveRemove", {"-r", "-u", "top"}, "y\n", 0, true, true, "Wipe 2 files"},
        FolderRunCase{"RecursiveRemoveShared",
                      {"-ru", "top"},
                      "y\n",
                      1,
                      true,
                      false,
                      "C:\\top\\shared (has names outside the folder)"}),
    [](const ::testing::TestParamInfo<FolderRunCase>& info) { return std::string(info.param.name); });

TEST(ProgramFolderTest, RemoveAlsoRemovesPlainFilesOnceWiped) {
  TempDir drive;
  WriteFile(drive / "f.txt", "f");
  WriteFile(drive / "g.txt", "g");
  const Outcome outcome = RunProgram({"-u", "f.txt", "g.txt"}, "y\nn\n", "C=" + drive.path(), drive.path());
  EXPECT_EQ(outcome.status, 1) << outcome.err;
  EXPECT_FALSE(std::filesystem::exists(drive / "f.txt"));
  EXPECT_EQ(ReadFile(drive / "g.txt"), "g");
}

TEST(ProgramOptionsTest, HelpPrintsTheUsageOptionsAndExitStatuses) {
  TempDir c;
  WriteFile(c / "f.txt", "keep");
  const Outcome outcome = RunProgram({"--help", "C:\\f.txt"}, "y\n", "C=" + c.path(), c.path());
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out.rfind("Usage: kestrane-wipe [OPTION]... [--] [FILE]...\n", 0), 0u) << outcome.out;
  for (const char* line : {"  --add ", "  --free-space DRIVE\n", "  --help ", "  --version ", "  -- ",
                           "Exit status:", "  0 ", "  1 ", "  2 ", "  128+N "})
    EXPECT_NE(outcome.out.find(line), std::string::npos) << line;
  EXPECT_EQ(ReadFile(c / "f.txt"), "keep");
}

TEST(ProgramOptionsTest, VersionPrintsTheVersion) {
  TempDir c;
  WriteFile(c / "f.txt", "keep");
  const Outcome outcome = RunProgram({"C:\\f.txt", "--version"}, "y\n", "C=" + c.path(), c.path());
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "kestrane-wipe 7.3\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(ReadFile(c / "f.txt"), "keep");
}

// A usage error comes before the drives are read: a broken drive map does
// not hide it.
TEST(ProgramOptionsTest, UsageErrorBeforeAnythingElse) {
  const Outcome outcome = RunProgram({"--nope"}, "", "C=relative/path", "/");
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err, "kestrane-wipe: unknown option '--nope'; see 'kestrane-wipe --help'\n");
  EXPECT_EQ(outcome.out, "");
}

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

// Without a drive C the browser cannot start on "c:\": that error is shown
// and the argument is not examined. The file named is left as it was, so,
// as after an I/O error of the wipe itself, the run ends there saying not
// every file was wiped (without a display there is no window to go on with).
TEST(ProgramStartTest, NoDriveCIsAnErrorBeforeTheArgument) {
  TempDir d;
  WriteFile(d / "f.txt", "keep");
  const Outcome outcome = RunProgram({"D:\\f.txt"}, "y\n", "D=" + d.path(), d.path());
  EXPECT_EQ(outcome.err, "Kestrane Wipe: I/O error 2: No such file or directory\n");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(ReadFile(d / "f.txt"), "keep");
}

// A disk that fills up during the overwrite: the error is shown and ends the
// run (the file after it is left as it was: asked for only when its question
// came before the error of the file under way was known, and then not
// written); without a display there is no window to go on with, and the
// status says not every file was wiped.
TEST(ProgramStartTest, FullDiskDuringTheWipeIsReportedAndEndsTheRun) {
  testing::TmpfsMount disk(1 << 20);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  // One byte now; every pass must make it a whole block.
  WriteFile(disk / "grow.txt", "x");
  WriteFile(disk / "next.txt", "after the error");
  ASSERT_EQ(testing::FillUp(disk.path()), ENOSPC);
  const struct stat before = testing::Stat(disk / "grow.txt");

  const Outcome outcome = RunProgram({"C:\\grow.txt", "C:\\next.txt"}, "ok\nok\n", "C=" + disk.path(), disk.path());

  const std::string error = "Kestrane Wipe: I/O error 28: No space left on device\n";
  const std::string first = CONFIRM("grow.txt");
  const std::string both = first + CONFIRM("next.txt");
  EXPECT_TRUE(outcome.err == first + error || outcome.err == both + error) << outcome.err;
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(testing::Stat(disk / "grow.txt").st_ino, before.st_ino);
  EXPECT_EQ(ReadFile(disk / "next.txt"), "after the error");
}

// Where the passes could not reach the old bytes the command-line wipe says
// so for its file, with the reason, after overwriting it and before ending
// as usual, on real file systems that make each reason. On ext4 (the table
// above, under /tmp) nothing is said.
struct ReasonCase {
  const char* name;
  const char* type;
  std::uint64_t bytes;
  const char* options;
  bool reflinkCopy;  // a copy sharing the file's blocks is made first
  const char* reason;
  // The passes may come back onto the old blocks: a file system that writes
  // each pass to new blocks frees the old ones once a pass is synced, and on
  // a slow run may hand them out again to the last pass. Then the old bytes
  // are overwritten and nothing is to be said, which the image must show.
  bool mayComeBack = false;
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

class NotReachedReasonTest : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(NotReachedReasonTest, TheBoxNamesWhyTheOldBytesMayRemain) {
  const ReasonCase& c = GetParam();
  testing::LoopImage image(c.type, c.bytes, c.options, "/dev/shm");
  if (!image.ok()) GTEST_SKIP() << image.why();
  WriteFile(image / "old.txt", std::string(200000, 'o'));
  if (c.reflinkCopy) {
    const std::string copy = "cp --reflink=always " + (image / "old.txt") + " " + (image / "copy.txt");
    ASSERT_EQ(std::system(copy.c_str()), 0) << copy;
  }
  ASSERT_EQ(std::system("sync"), 0);
  const Outcome outcome = RunProgram({"old.txt"}, "ok\n", "C=" + image.path(), image.path());
  const std::string asked = CONFIRM("old.txt");
  if (c.mayComeBack && outcome.err == asked) {
    // Said nothing: then the last pass lay where the old bytes were.
    EXPECT_EQ(outcome.status, 0);
    ASSERT_EQ(std::system("sync"), 0);
    EXPECT_EQ(ReadFile(image.image()).find(std::string(4096, 'o')), std::string::npos)
        << "nothing was said, and the old bytes are still in the image";
  } else {
    EXPECT_EQ(outcome.err, asked +
                               "Kestrane Wipe: The file system wrote these files' passes to new blocks; their old "
                               "contents may remain on the disk until its unused space is wiped:\nC:\\old.txt (" +
                               c.reason + ")\n");
    // Overwritten, but not where the old bytes are: not wiped.
    EXPECT_EQ(outcome.status, 1);
  }
  const std::string after = ReadFile(image / "old.txt");
  EXPECT_EQ(after.size(), 7u * 32768);
  EXPECT_TRUE(AllFiller(after));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, NotReachedReasonTest,
                         ::testing::Values(ReasonCase{"btrfs_plain", "btrfs", 256 << 20, "nodiscard", false,
                                                      "blocks moved", true},
                                           ReasonCase{"btrfs_compressed", "btrfs", 256 << 20,
                                                      "nodiscard,compress=zlib", false, "data stored encoded"},
                                           ReasonCase{"xfs_reflinked_copy", "xfs", 320 << 20, "", true,
                                                      "blocks shared with another file or a snapshot"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the program file

// Whether a library of the window system is mapped into process pid.
bool MapsAWindowLibrary(pid_t pid, std::string& which) {
  const std::string maps = ReadFile("/proc/" + std::to_string(pid) + "/maps");
  for (const char* library : {"libQt6", "libX11", "libxcb", "libEGL", "libicu"}) {
    if (maps.find(library) != std::string::npos) {
      which = library;
      return true;
    }
  }
  return false;
}

// Without a display the run is done without any library of the windows:
// looked at while the program waits for its first answer.
TEST(ProgramFileTest, WithoutADisplayNoWindowLibraryIsLoaded) {
  TempDir c;
  WriteFile(c / "f.txt", std::string(5000, 'f'));
  testing::Child child({KW_PROGRAM, "C:\\f.txt"}, "C=" + c.path(), c.path());
  ASSERT_TRUE(child.ReadErrorUntil(CONFIRM("f.txt")));
  std::string which;
  EXPECT_FALSE(MapsAWindowLibrary(child.pid(), which)) << which << " is mapped";
  child.Input("ok\n");
  const Outcome outcome = child.Wait();
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(ReadFile(c / "f.txt").size(), 32768u);
}

// A copy of the program file alone in a directory of its own, and what runs
// it there.
class LoneProgramFile {
 public:
  LoneProgramFile() {
    std::filesystem::copy_file(KW_PROGRAM, dir_ / "kestrane-wipe");
    program_ = dir_ / "kestrane-wipe";
  }
  const std::string& program() const { return program_; }
  std::string Beside(const std::string& name) const { return dir_ / name; }

 private:
  TempDir dir_;
  std::string program_;
};

// With a display the program file becomes the window program beside it: the
// same process (whoever started it waits for it and signals it), with the
// same arguments and the same standard input. A stand-in window program
// records what it got.
TEST(ProgramFileTest, WithADisplayTheSameProcessRunsTheWindowProgram) {
  LoneProgramFile lone;
  TempDir c;
  const std::string record = c / "record.txt";
  WriteFile(lone.Beside("kestrane-wipe-window"),
            "#!/bin/sh\nread line\nprintf '%s\\n' \"$$\" \"$line\" \"$@\" > \"$KW_TEST_RECORD\"\nexit 7\n");
  ASSERT_EQ(::chmod(lone.Beside("kestrane-wipe-window").c_str(), 0755), 0);

  testing::Child child({lone.program(), "--add", "--", "C:\\my file.txt", "-dash.txt"}, "C=" + c.path(), c.path(),
                       {"DISPLAY=:97", "KW_TEST_RECORD=" + record});
  const pid_t pid = child.pid();
  child.Input("typed\n");
  const Outcome outcome = child.Wait();

  EXPECT_EQ(outcome.status, 7) << outcome.err;
  EXPECT_EQ(ReadFile(record), std::to_string(pid) + "\ntyped\n--add\n--\nC:\\my file.txt\n-dash.txt\n");
}

// With a display and no window program beside it, the program says which
// file it could not start and why, and touches no file.
TEST(ProgramFileTest, WithADisplayAndNoWindowProgramItSaysWhichIsMissing) {
  LoneProgramFile lone;
  TempDir c;
  WriteFile(c / "f.txt", "keep");
  testing::Child child({lone.program(), "C:\\f.txt"}, "C=" + c.path(), c.path(), {"DISPLAY=:97"});
  child.Input("ok\n");
  const Outcome outcome = child.Wait();
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err, "Kestrane Wipe: cannot start the window program " + lone.Beside("kestrane-wipe-window") +
                             ": No such file or directory\n");
  EXPECT_EQ(ReadFile(c / "f.txt"), "keep");
}

}  // namespace
}  // namespace kw
