// The built program's command-line wipe, started without a display: every
// kind of target, system calls made to fail by strace, and awkward
// arguments. Each ends with its message ("<argument> not found", the
// confirmation "Vorlent <name>", "Cannot access <path>", the I/O error) and
// writes nothing it may not.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "faults/overwrite_faults.h"
#include "faults/target_types.h"

namespace kw::faults {
namespace {


std::string Confirmation(const std::string& name) { return "Confirm: Vorlent " + name + " [OK/Cancel] "; }

std::string NamePart(const std::string& path) { return path.substr(path.find_last_of("\\:") + 1); }

// ---------------------------------------------------------------- targets

class ProgramTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ProgramTargetTest, EndsAsSpecifiedAndWritesNothingElse) {
  const TargetCase& c = GetParam();
  TargetSetting setting;
  c.setup(setting);
  if (!setting.skip.empty()) GTEST_SKIP() << setting.skip;
  const std::string argument = c.argument;
  const std::string expected =
      c.isFile ? Confirmation(NamePart(argument)) + (c.opens ? "" : "Kestrane Wipe: Cannot access " + argument + "\n")
               : "Kestrane Wipe: " + argument + " not found\n";
  CheckTarget(c, setting, {KW_PROGRAM, argument}, "ok\n", expected);
}

INSTANTIATE_TEST_SUITE_P(Targets, ProgramTargetTest, ::testing::ValuesIn(TargetCases()),
                         [](const ::testing::TestParamInfo<TargetCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- faults

class ProgramFaultTest : public ::testing::TestWithParam<OverwriteFault> {};

// An I/O error is shown and ends the run; without a display there is no
// window to go on with. Whatever was reported, the status is 1: the file
// was not wiped.
TEST_P(ProgramFaultTest, ReportsTheFailureAndClaimsNoSuccess) {
  const OverwriteFault& c = GetParam();
  const bool reported = *c.error != '\0';
  const std::string err =
      Confirmation("f.txt") + (reported ? "Kestrane Wipe: " + std::string(c.error) + "\n" : "");
  CheckOverwriteFault(c, {KW_PROGRAM, "C:\\f.txt"}, "ok\n", err, reported ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, ProgramFaultTest, ::testing::ValuesIn(OverwriteFaults()),
                         [](const ::testing::TestParamInfo<OverwriteFault>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- arguments

struct ArgumentCase {
  const char* name;
  std::string file;       // created in drive C (relative host path), or ""
  std::string argument;   // %C: the host root of drive C; %O: a directory on no drive
  std::string confirmed;  // the name the confirmation shows; "" for "not found"
  bool wiped;             // the file is overwritten
  // An argument the command line reads as an option: a usage error (status 2,
  // nothing opened), or --help (the usage on standard output, status 0).
  enum { kFile, kUsageError, kHelp } kind = kFile;
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

std::string Substitute(std::string text, const std::string& c, const std::string& o) {
  for (std::size_t at; (at = text.find("%C")) != std::string::npos;) text.replace(at, 2, c);
  for (std::size_t at; (at = text.find("%O")) != std::string::npos;) text.replace(at, 2, o);
  return text;
}

class ProgramArgumentTest : public ::testing::TestWithParam<ArgumentCase> {};

// Paths longer than PATH_MAX, step by step through directory descriptors.
std::vector<std::string> Components(const std::string& relative) {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const auto slash = relative.find('/', start);
    parts.push_back(relative.substr(start, slash - start));
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

// Creates (contents given) or reads the file at relative below root, or
// removes it with its directories (remove).
std::string DeepFile(const std::string& root, const std::string& relative, const std::string* contents,
                     bool remove = false) {
  const auto parts = Components(relative);
  std::vector<int> dirs{::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (contents) ::mkdirat(dirs.back(), parts[i].c_str(), 0755);
    dirs.push_back(::openat(dirs.back(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  std::string data;
  if (contents) {
    const int fd = ::openat(dirs.back(), parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, contents->data(), contents->size()) != static_cast<ssize_t>(contents->size()))
      ADD_FAILURE() << "cannot create the deep file";
    if (fd >= 0) ::close(fd);
  } else if (!remove) {
    const int fd = ::openat(dirs.back(), parts.back().c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[4096];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
      data.append(buffer, static_cast<std::size_t>(n));
    if (fd >= 0) ::close(fd);
  } else {
    ::unlinkat(dirs.back(), parts.back().c_str(), 0);
  }
  for (std::size_t i = parts.size() - 1; i > 0; --i) {
    ::close(dirs[i]);
    if (remove) ::unlinkat(dirs[i - 1], parts[i - 1].c_str(), AT_REMOVEDIR);
  }
  ::close(dirs[0]);
  return data;
}

TEST_P(ProgramArgumentTest, GivesItsMessageAndNeverCrashes) {
  const ArgumentCase& c = GetParam();
  testing::TempDir top;
  const std::string root = top / "c";
  const std::string outside = top / "outside";
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(outside);
  testing::WriteFile(root + "/keep.txt", "not picked");
  testing::WriteFile(outside + "/o.txt", "on no drive");
  // Beside the root, reachable by ".." from it.
  testing::WriteFile(top / "beside.txt", "beside the root");
  const std::string contents(1000, 'p');
  const bool deep = c.file.size() >= PATH_MAX;
  if (deep) {
    DeepFile(root, c.file, &contents);
  } else if (!c.file.empty()) {
    std::filesystem::create_directories(std::filesystem::path(root + "/" + c.file).parent_path());
    testing::WriteFile(root + "/" + c.file, contents);
  }
  const std::string argument = Substitute(c.argument, root, outside);
  const auto before = deep ? decltype(Snapshot("")){} : Snapshot(top.path());

  const Outcome outcome = RunBounded({KW_PROGRAM, argument}, "ok\n", "C=" + root, root);

  ASSERT_NE(outcome.status, kKilledByTimeout);
  if (c.kind == ArgumentCase::kUsageError) {
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "kestrane-wipe: unknown option '" + argument + "'; see 'kestrane-wipe --help'\n");
    EXPECT_EQ(outcome.out, "");
  } else if (c.kind == ArgumentCase::kHelp) {
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out.rfind("Usage: kestrane-wipe ", 0), 0u) << outcome.out;
  } else {
    EXPECT_EQ(outcome.status, c.confirmed.empty() ? 1 : 0);
    EXPECT_EQ(outcome.err,
              c.confirmed.empty() ? "Kestrane Wipe: " + argument + " not found\n" : Confirmation(c.confirmed));
    EXPECT_EQ(outcome.out, "");
  }
  if (deep) {
    EXPECT_EQ(DeepFile(root, c.file, nullptr), contents);
    DeepFile(root, c.file, nullptr, true);
    return;
  }
  std::vector<std::string> wiped;
  if (c.wiped) wiped.push_back("c/" + c.file);
  ExpectOnlyWiped(before, Snapshot(top.path()), wiped);
}

const std::string kLong(5000, 'a');
const std::string kLongName(255, 'n');
// 20 directories of 255 bytes: the file's path is longer than PATH_MAX.
std::string Deep() {
  std::string path;
  for (int i = 0; i < 20; ++i) path += kLongName + "/";
  return path + "f.txt";
}
std::string Program(std::string host) {
  for (auto& ch : host)
    if (ch == '/') ch = '\\';
  return "C:\\" + host;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ProgramArgumentTest,
    ::testing::Values(
        ArgumentCase{"LongProgramPath", "", "C:\\" + kLong, "", false},
        ArgumentCase{"LongHostPath", "", "%C/" + kLong, "", false},
        ArgumentCase{"LongRelativePath", "", kLong, "", false},
        ArgumentCase{"LongName", "", "C:\\" + kLongName + "n", "", false},
        // The file exists, but no path of this machine can name it at once.
        ArgumentCase{"FileDeeperThanPathMax", Deep(), Program(Deep()), "", false},
        ArgumentCase{"Blanks", "my  file .txt", "C:\\my  file .txt", "my  file .txt", true},
        ArgumentCase{"DoubleQuotes", "say \"hi\".txt", "C:\\say \"hi\".txt", "say \"hi\".txt", true},
        ArgumentCase{"SingleQuote", "it's.txt", "%C/it's.txt", "it's.txt", true},
        ArgumentCase{"Newline", "new\nline.txt", "C:\\new\nline.txt", "new\nline.txt", true},
        ArgumentCase{"TabAndControl", "tab\tbell\a.txt", "C:\\tab\tbell\a.txt", "tab\tbell\a.txt", true},
        // A backslash in a host name: no program path names it.
        ArgumentCase{"BackslashInAHostName", "back\\slash.txt", "%C/back\\slash.txt", "", false},
        ArgumentCase{"BackslashAsSeparator", "back\\slash.txt", "C:\\back\\slash.txt", "", false},
        ArgumentCase{"NotUtf8", "caf\xE9\xFF.txt", "C:\\caf\xE9\xFF.txt", "caf\xE9\xFF.txt", true},
        ArgumentCase{"NotUtf8HostPath", "caf\xE9\xFF.txt", "%C/caf\xE9\xFF.txt", "caf\xE9\xFF.txt", true},
        // Before "--", an argument that begins with "-" is an option.
        ArgumentCase{"LeadingDash", "-f.txt", "-f.txt", "", false, ArgumentCase::kUsageError},
        ArgumentCase{"LeadingDashAsAPath", "-f.txt", "./-f.txt", "-f.txt", true},
        ArgumentCase{"DoubleDashOption", "", "--help", "", false, ArgumentCase::kHelp},
        ArgumentCase{"LoneDash", "", "-", "", false, ArgumentCase::kUsageError},
        ArgumentCase{"UnderNoDrive", "", "%O/o.txt", "", false},
        ArgumentCase{"UnmappedDriveLetter", "", "Q:\\keep.txt", "", false},
        ArgumentCase{"DriveAlone", "", "C:", "", false}, ArgumentCase{"DriveRoot", "", "C:\\", "", false},
        ArgumentCase{"TrailingBackslash", "", "C:\\keep.txt\\", "", false},
        // Up from the root of a drive stays in its root, as on the drives
        // the program's paths come from.
        ArgumentCase{"UpFromTheRoot", "", "C:\\..\\beside.txt", "", false},
        ArgumentCase{"UpFromTheRootToAFileOfTheDrive", "beside.txt", "C:\\..\\beside.txt", "beside.txt", true},
        ArgumentCase{"HostPathUpOutOfTheDrive", "", "%C/../beside.txt", "", false}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kw::faults
