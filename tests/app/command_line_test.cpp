// Which element of the command line is the argument, which program path it
// names, and the program's directory.

#include <gtest/gtest.h>

#include "startup/command_line.h"
#include "platform/drive_map.h"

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
                                           FirstCase{{"kw", "", "b", "c"}, "b"},
                                           FirstCase{{"kw", "a b", "c"}, "a b"},
                                           // The program's own name is never the argument.
                                           FirstCase{{"C:\\kw.exe"}, ""}));

const DriveMap kDrives({{'C', "/srv/c"}, {'D', "/srv/c/mnt/d"}, {'H', "/home/u"}});

struct ResolveCase {
  const char* argument;
  const char* startDirectory;
  std::optional<std::string> path;
};

void PrintTo(const ResolveCase& c, std::ostream* os) { *os << '"' << c.argument << "\" from \"" << c.startDirectory << '"'; }

class ResolveArgumentTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveArgumentTest, NamesTheFileTheUserMeant) {
  EXPECT_EQ(ResolveArgument(GetParam().argument, GetParam().startDirectory, kDrives), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveArgumentTest,
    ::testing::Values(
        // A program path is taken as typed.
        ResolveCase{"C:\\x.txt", "/elsewhere", "C:\\x.txt"},
        ResolveCase{"c:\\Data\\x.txt", "/elsewhere", "c:\\Data\\x.txt"},
        ResolveCase{"Q:\\x.txt", "/srv/c", "Q:\\x.txt"},
        // A host path goes through the drive whose root holds it most closely.
        ResolveCase{"/srv/c/x.txt", "/", "C:\\x.txt"},
        ResolveCase{"/srv/c/mnt/d/y/z.bin", "/", "D:\\y\\z.bin"},
        ResolveCase{"/srv/cx/x.txt", "/", std::nullopt},
        ResolveCase{"/etc/passwd", "/", std::nullopt},
        // Relative: against the directory current at the start.
        ResolveCase{"x.txt", "/srv/c/Data", "C:\\Data\\x.txt"},
        ResolveCase{"./sub/x.txt", "/home/u", "H:\\sub\\x.txt"},
        ResolveCase{"../x.txt", "/srv/c/Data", "C:\\x.txt"},
        ResolveCase{"../../x.txt", "/srv/c/mnt/d", "C:\\x.txt"},
        ResolveCase{"x.txt", "/outside", std::nullopt},
        ResolveCase{"x.txt", "", std::nullopt},
        // Up and out of a drive by name is out of it.
        ResolveCase{"/srv/c/../x.txt", "/", std::nullopt},
        // A name with a trailing slash names a directory at most.
        ResolveCase{"x.txt/", "/srv/c", std::nullopt},
        ResolveCase{"sub/.", "/srv/c", std::nullopt},
        // A backslash in a host name cannot be said in a program path.
        ResolveCase{"a\\b", "/srv/c", std::nullopt},
        ResolveCase{"", "/srv/c", std::nullopt}));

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
