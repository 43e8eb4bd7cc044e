// Which element of the command line is the argument, which program path it
// names, and the program's directory.

#include "startup/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/fixtures.h"
#include "platform/drive_map.h"
#include "startup/startup.h"

namespace kw {
namespace {

struct FirstCase {
  std::vector<std::string> argv;
  const char* first;
};

void PrintTo(const FirstCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.argv); }

class FirstArgumentTest : public ::testing::TestWithParam<FirstCase> {};

TEST_P(FirstArgumentTest, IsTheFirstNonEmptyElementAfterTheProgramsName) {
  EXPECT_EQ(FirstArgument(GetParam().argv), GetParam().first);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstArgumentTest,
                         ::testing::Values(FirstCase{{}, ""}, FirstCase{{"kw"}, ""}, FirstCase{{"kw", ""}, ""},
                                           FirstCase{{"kw", "", ""}, ""}, FirstCase{{"kw", "a"}, "a"},
                                           FirstCase{{"kw", "", "b", "c"}, "b"}, FirstCase{{"kw", "a b", "c"}, "a b"},
                                           // The program's own name is never the argument.
                                           FirstCase{{"C:\\kw.exe"}, ""}));

struct ParseCase {
  std::vector<std::string> argv;
  CommandLine::Action action;
  bool add;
  std::vector<std::string> files;
  const char* badOption;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.argv); }

class ParseCommandLineTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineTest, OptionsFirstThenEveryFile) {
  const CommandLine command = ParseCommandLine(GetParam().argv);
  EXPECT_EQ(command.action, GetParam().action);
  EXPECT_EQ(command.add, GetParam().add);
  EXPECT_EQ(command.files, GetParam().files);
  EXPECT_EQ(command.badOption, GetParam().badOption);
}

using Action = CommandLine::Action;
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCommandLineTest,
    ::testing::Values(ParseCase{{"kw"}, Action::kRun, false, {}, ""},
                      ParseCase{{"kw", "", "a", "", "b"}, Action::kRun, false, {"a", "b"}, ""},
                      ParseCase{{"kw", "--help", "a"}, Action::kHelp, false, {"a"}, ""},
                      ParseCase{{"kw", "--version"}, Action::kVersion, false, {}, ""},
                      ParseCase{{"kw", "--help", "--version"}, Action::kHelp, false, {}, ""},
                      ParseCase{{"kw", "--add", "a", "b c"}, Action::kRun, true, {"a", "b c"}, ""},
                      ParseCase{{"kw", "--", "--add", "-", "--"}, Action::kRun, false, {"--add", "-", "--"}, ""},
                      ParseCase{{"kw", "--add", "--", "-x"}, Action::kRun, true, {"-x"}, ""},
                      ParseCase{{"kw", "-", "a"}, Action::kUsageError, false, {"a"}, "-"},
                      ParseCase{{"kw", "a", "-h", "--x"}, Action::kUsageError, false, {"a"}, "-h"},
                      ParseCase{{"kw", "--help=1"}, Action::kUsageError, false, {}, "--help=1"}));

struct ReportCase {
  std::vector<std::string> argv;
  bool usageError;
  bool verify;
  const char* report;
  bool names;
  std::vector<std::string> files;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.argv); }

class ReportOptionsTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportOptionsTest, TakeTheirValueAndNeedFilesToRecord) {
  const ReportCase& c = GetParam();
  const CommandLine command = ParseCommandLine(c.argv);
  EXPECT_EQ(command.action == Action::kUsageError, c.usageError) << command.usageProblem;
  if (c.usageError) {
    EXPECT_FALSE(command.usageProblem.empty());
    return;
  }
  EXPECT_EQ(command.verify, c.verify);
  EXPECT_EQ(command.report, c.report);
  EXPECT_EQ(command.reportNames, c.names);
  EXPECT_EQ(command.files, c.files);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportOptionsTest,
    ::testing::Values(ReportCase{{"kw", "a"}, false, true, "", false, {"a"}},
                      ReportCase{{"kw", "--no-verify", "a"}, false, false, "", false, {"a"}},
                      ReportCase{{"kw", "--report", "r.jsonl", "a", "b"}, false, true, "r.jsonl", false, {"a", "b"}},
                      ReportCase{{"kw", "--report=r", "--report-names", "a"}, false, true, "r", true, {"a"}},
                      // The value is taken as it is, even when it looks like an option.
                      ReportCase{{"kw", "--report", "--add", "a"}, false, true, "--add", false, {"a"}},
                      ReportCase{{"kw", "--report"}, true, true, "", false, {}},
                      ReportCase{{"kw", "--report", "r"}, true, true, "", false, {}},
                      ReportCase{{"kw", "--report", "r", "--add", "a"}, true, true, "", false, {}},
                      ReportCase{{"kw", "--report-names", "a"}, true, true, "", false, {}}));

// --version and the report's first line name the same program and version.
TEST(UsageText, TheVersionTextIsTheProgramsNameAndVersion) {
  EXPECT_EQ(kVersionText, std::string(kProgramName) + " " + kProgramVersion + "\n");
}

TEST(UsageText, NamesTheNewOptions) {
  for (const char* option : {"--no-verify", "--report REPORT", "--report-names"})
    EXPECT_NE(UsageText().find(option), std::string::npos) << option;
  EXPECT_EQ(UsageProblemText("option '--report' needs a FILE"),
            "kestrane-wipe: option '--report' needs a FILE; see 'kestrane-wipe --help'\n");
}

struct RecursiveCase {
  std::vector<std::string> argv;
  bool recursive;
  bool remove;
  const char* badOption;
};

// Named by its argument vector: the test's name stays the same from build to
// build.
void PrintTo(const RecursiveCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.argv); }

class RecursiveRemoveTest : public ::testing::TestWithParam<RecursiveCase> {};

TEST_P(RecursiveRemoveTest, ShortLongAndBundled) {
  const CommandLine command = ParseCommandLine(GetParam().argv);
  EXPECT_EQ(command.recursive, GetParam().recursive) << ::testing::PrintToString(GetParam().argv);
  EXPECT_EQ(command.remove, GetParam().remove) << ::testing::PrintToString(GetParam().argv);
  EXPECT_EQ(command.badOption, GetParam().badOption);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecursiveRemoveTest,
                         ::testing::Values(RecursiveCase{{"kw", "-r", "d"}, true, false, ""},
                                           RecursiveCase{{"kw", "--recursive", "d"}, true, false, ""},
                                           RecursiveCase{{"kw", "-u", "f"}, false, true, ""},
                                           RecursiveCase{{"kw", "--remove", "f"}, false, true, ""},
                                           RecursiveCase{{"kw", "-ru", "d"}, true, true, ""},
                                           RecursiveCase{{"kw", "-ur", "d"}, true, true, ""},
                                           RecursiveCase{{"kw", "--", "-r"}, false, false, ""},
                                           RecursiveCase{{"kw", "-rx", "d"}, false, false, "-rx"}));

struct FreeSpaceCase {
  std::vector<std::string> argv;
  CommandLine::Action action;
  std::optional<std::string> freeSpace;
  std::vector<std::string> files;
};

class FreeSpaceOptionTest : public ::testing::TestWithParam<FreeSpaceCase> {};

// --free-space takes the next element as its DRIVE, whatever it looks like.
TEST_P(FreeSpaceOptionTest, TakesTheNextElementAsItsDrive) {
  const CommandLine command = ParseCommandLine(GetParam().argv);
  EXPECT_EQ(command.action, GetParam().action);
  EXPECT_EQ(command.freeSpace, GetParam().freeSpace);
  EXPECT_EQ(command.files, GetParam().files);
  if (command.action == Action::kUsageError) {
    EXPECT_EQ(command.badOption, "--free-space");
    EXPECT_EQ(UsageErrorText(command.badOption),
              "kestrane-wipe: option '--free-space' needs a DRIVE; see 'kestrane-wipe --help'\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FreeSpaceOptionTest,
    ::testing::Values(FreeSpaceCase{{"kw", "--free-space", "M:"}, Action::kRun, "M:", {}},
                      FreeSpaceCase{{"kw", "--free-space", "/mnt/usb", "x"}, Action::kRun, "/mnt/usb", {"x"}},
                      FreeSpaceCase{{"kw", "--free-space", "-odd"}, Action::kRun, "-odd", {}},
                      FreeSpaceCase{{"kw", "--free-space"}, Action::kUsageError, std::nullopt, {}},
                      // An empty element is no DRIVE.
                      FreeSpaceCase{{"kw", "--free-space", ""}, Action::kUsageError, std::nullopt, {}},
                      FreeSpaceCase{
                          {"kw", "--", "--free-space", "M:"}, Action::kRun, std::nullopt, {"--free-space", "M:"}}));

const DriveMap kDrives({{'C', "/srv/c"}, {'D', "/srv/c/mnt/d"}, {'H', "/home/u"}});

struct ResolveCase {
  const char* argument;
  const char* startDirectory;
  std::optional<std::string> path;
};

void PrintTo(const ResolveCase& c, std::ostream* os) {
  *os << '"' << c.argument << "\" from \"" << c.startDirectory << '"';
}

// A machine without links: every directory is where its name says.
std::optional<std::string> ByName(const std::string& directory) {
  std::string normal = std::filesystem::path(directory).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

class ResolveArgumentTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveArgumentTest, NamesTheFileTheUserMeant) {
  EXPECT_EQ(ResolveArgument(GetParam().argument, GetParam().startDirectory, kDrives, ByName), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveArgumentTest,
    ::testing::Values(
        // A program path is taken as typed.
        ResolveCase{"C:\\x.txt", "/elsewhere", "C:\\x.txt"},
        ResolveCase{"c:\\Data\\x.txt", "/elsewhere", "c:\\Data\\x.txt"},
        ResolveCase{"Q:\\x.txt", "/srv/c", "Q:\\x.txt"},
        // A host path goes through the drive whose root holds it most closely.
        ResolveCase{"/srv/c/x.txt", "/", "C:\\x.txt"}, ResolveCase{"/srv/c/mnt/d/y/z.bin", "/", "D:\\y\\z.bin"},
        ResolveCase{"/srv/cx/x.txt", "/", std::nullopt}, ResolveCase{"/etc/passwd", "/", std::nullopt},
        // Relative: against the directory current at the start.
        ResolveCase{"x.txt", "/srv/c/Data", "C:\\Data\\x.txt"},
        ResolveCase{"./sub/x.txt", "/home/u", "H:\\sub\\x.txt"}, ResolveCase{"../x.txt", "/srv/c/Data", "C:\\x.txt"},
        ResolveCase{"../../x.txt", "/srv/c/mnt/d", "C:\\x.txt"}, ResolveCase{"x.txt", "/outside", std::nullopt},
        ResolveCase{"x.txt", "", std::nullopt},
        // Up and out of a drive by name is out of it.
        ResolveCase{"/srv/c/../x.txt", "/", std::nullopt},
        // A name with a trailing slash names a directory at most.
        ResolveCase{"x.txt/", "/srv/c", std::nullopt}, ResolveCase{"sub/.", "/srv/c", std::nullopt},
        // A backslash in a host name cannot be said in a program path.
        ResolveCase{"a\\b", "/srv/c", std::nullopt}, ResolveCase{"", "/srv/c", std::nullopt}));

// On this machine's directories: the system resolves the directory part
// through its links, ".." after a link included.
struct LinkCase {
  const char* argument;  // relative to the start directory, the root of drive C
  std::optional<std::string> path;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.argument; }

class ResolveThroughLinksTest : public ::testing::TestWithParam<LinkCase> {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(top_ / "c/realdir/sub");
    std::filesystem::create_directories(top_ / "elsewhere/deep");
    testing::WriteFile(top_ / "c/realdir/target.txt", "precious");
    testing::WriteFile(top_ / "c/target.txt", "bystander");
    ASSERT_EQ(::symlink("realdir/sub", (top_ / "c/lnk").c_str()), 0);
    ASSERT_EQ(::symlink("../elsewhere/deep", (top_ / "c/out").c_str()), 0);
    ASSERT_EQ(::symlink("c", (top_ / "croot").c_str()), 0);
  }
  testing::TempDir top_;
};

TEST_P(ResolveThroughLinksTest, AsTheSystemResolvesIt) {
  // Drive C's root is itself reached through a link here.
  const DriveMap drives({{'C', top_ / "croot"}});
  EXPECT_EQ(ResolveArgument(GetParam().argument, top_ / "c", drives, ResolveHostDirectory), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResolveThroughLinksTest,
                         ::testing::Values(
                             // "lnk" leads to realdir/sub, whose parent holds the precious file.
                             LinkCase{"lnk/../target.txt", "C:\\realdir\\target.txt"},
                             LinkCase{"lnk/x.txt", "C:\\realdir\\sub\\x.txt"},
                             // ".." before a link is the plain parent.
                             LinkCase{"realdir/../lnk/../target.txt", "C:\\realdir\\target.txt"},
                             // A link out of the drive leads to no drive.
                             LinkCase{"out/x.txt", std::nullopt},
                             LinkCase{"out/../../c/target.txt", "C:\\target.txt"},  // and back into it
                             // The last component is the file's own name, a link or not.
                             LinkCase{"target.txt", "C:\\target.txt"}, LinkCase{"lnk", "C:\\lnk"},
                             LinkCase{"lnk/..", std::nullopt},
                             // Up from the root of a drive is out of the drive on this machine.
                             LinkCase{"../c/target.txt", "C:\\target.txt"},
                             LinkCase{"../elsewhere/x.txt", std::nullopt}, LinkCase{"missing/x.txt", std::nullopt}));

struct ExeDirCase {
  const char* programFile;
  const char* exeDir;
};

void PrintTo(const ExeDirCase& c, std::ostream* os) { *os << c.programFile; }

class ExeDirTest : public ::testing::TestWithParam<ExeDirCase> {};

TEST_P(ExeDirTest, EndsInExactlyOneBackslash) {
  EXPECT_EQ(ExeDirFor(GetParam().programFile, kDrives), GetParam().exeDir);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExeDirTest,
                         ::testing::Values(ExeDirCase{"/srv/c/bin/kestrane-wipe", "C:\\bin\\"},
                                           ExeDirCase{"/srv/c/kestrane-wipe", "C:\\"},
                                           ExeDirCase{"/srv/c/mnt/d/kestrane-wipe", "D:\\"},
                                           ExeDirCase{"/usr/bin/kestrane-wipe", ""}));

}  // namespace
}  // namespace kw

namespace kw {
namespace {

// What the process knew at its start is read once, first thing: the
// arguments, the current directory and the home directory, which later
// changes of either do not reach.
TEST(CaptureStartup, KeepsTheArgumentsTheStartDirectoryAndTheHome) {
  const char* savedHome = std::getenv("HOME");
  const std::string saved = savedHome != nullptr ? savedHome : "";
  char program[] = "kestrane-wipe";
  char argument[] = "a b.txt";
  char* argv[] = {program, argument, nullptr};
  ::setenv("HOME", "/home/somebody", 1);
  const StartupInfo info = CaptureStartup(2, argv);
  ::unsetenv("HOME");
  const StartupInfo withoutHome = CaptureStartup(2, argv);
  if (savedHome != nullptr) ::setenv("HOME", saved.c_str(), 1);
  EXPECT_EQ(info.arguments, (std::vector<std::string>{"kestrane-wipe", "a b.txt"}));
  EXPECT_EQ(info.startDirectory, std::filesystem::current_path().string());
  EXPECT_EQ(info.homeDirectory, "/home/somebody");
  EXPECT_EQ(withoutHome.homeDirectory, "");
}

}  // namespace
}  // namespace kw
