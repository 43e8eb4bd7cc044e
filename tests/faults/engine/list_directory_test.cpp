// The file browser's listing (HostFileSystem::ListDirectory) on awkward
// directories: one it may not read (checked as another user, since root reads
// every directory), one that vanished, links that lead nowhere, names no
// program path can hold, names that are not UTF-8, a directory of 100,000
// entries and one whose entries are deleted while it is listed. It lists what
// it can, reports nothing as a file that is not one, and never crashes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "faults/faults.h"
#include "platform/drive_map.h"
#include "platform/host_file_system.h"

namespace kw::faults {
namespace {

namespace fs = std::filesystem;

// Fixture that maps drive letter C to a fresh temporary directory, so tests reach files through
// program paths such as "C:\\name" that files_ resolves against that map.
class ListDirectoryTest : public ::testing::Test {
 protected:
  // Turns a listing into a map from name to attributes. The test fails if ListDirectory answers
  // any error or gives a name twice. The map sorts by name, so comparisons ignore listing order.
  std::map<std::string, int> List(const std::string& directory) {
    std::map<std::string, int> entries;
    std::vector<DirEntry> listed;
    EXPECT_EQ(files_.ListDirectory(directory, listed), std::error_code()) << directory;
    for (const auto& entry : listed) {
      EXPECT_EQ(entries.count(entry.name), 0u) << "listed twice: " << entry.name;
      entries[entry.name] = entry.attributes;
    }
    return entries;
  }

  testing::TempDir drive_;
  // drive_ is declared before files_, so its path already exists when files_ builds its drive map
  // from it; swapping these two members would read an unconstructed TempDir.
  HostFileSystem files_{DriveMap({{'C', drive_.path()}})};
};

// The error number ListDirectory answers for directory, run as user nobody in
// a child process; 0 when it answers none.
int ListedAsNobody(FileSystem& files, const std::string& directory) {
  const pid_t child = ::fork();
  if (child == 0) {
    // The group is set before the user because, once setuid drops root, setgid is no longer
    // permitted. Exit code 100 marks a failed switch, kept apart from the error numbers the
    // listing can answer.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(100);
    std::vector<DirEntry> entries;
    // The error code's value becomes the exit status, so the parent sees only its low 8 bits; no
    // error exits 0.
    _exit(files.ListDirectory(directory, entries).value());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal gives -1, which no exit status can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct PermissionCase {
  const char* name;
  mode_t mode;
  int error;
};

void PrintTo(const PermissionCase& c, std::ostream* os) { *os << c.name; }

// Each parameter gives the mode applied to the listed directory and the error number that user
// nobody must get from ListDirectory.
class UnreadableDirectoryTest : public ListDirectoryTest, public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(UnreadableDirectoryTest, RaisesTheSystemsErrorForAnotherUser) {
  const std::string dir = drive_ / "private";
  fs::create_directory(dir);
  testing::WriteFile(dir + "/secret.txt", "x");
  ::chmod(drive_.path().c_str(), 0755);
  ::chmod(dir.c_str(), GetParam().mode);
  const int error = ListedAsNobody(files_, "C:\\private");
  // With mode 0711, others may search the directory but not read it, so listing fails with EACCES;
  // with 0755 they may do both, so the answer is 0.
  ASSERT_NE(error, 100) << "cannot become user nobody";
  EXPECT_EQ(error, GetParam().error);
  ::chmod(dir.c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Modes, UnreadableDirectoryTest,
                         ::testing::Values(PermissionCase{"NoPermission", 0700, EACCES},
                                           PermissionCase{"SearchOnly", 0711, EACCES},
                                           PermissionCase{"ReadOnly", 0755, 0}),
                         [](const ::testing::TestParamInfo<PermissionCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ListDirectoryTest, AVanishedDirectoryAnswersNotFound) {
  fs::create_directory(drive_ / "gone");
  // Listing the directory while it exists shows the path resolves; after removal the same path
  // must answer ENOENT, not an empty success.
  EXPECT_EQ(List("C:\\gone").size(), 0u);
  fs::remove(drive_ / "gone");
  std::vector<DirEntry> entries;
  EXPECT_EQ(files_.ListDirectory("C:\\gone", entries), SystemError(ENOENT));
}

TEST_F(ListDirectoryTest, ReportsNothingAsAFileThatIsNotOne) {
  testing::WriteFile(drive_ / "plain.txt", "p");
  fs::create_directory(drive_ / "dir");
  fs::create_symlink("nowhere", drive_ / "dangling");
  fs::create_symlink("plain.txt", drive_ / "to-file");
  fs::create_symlink("dir", drive_ / "to-dir");
  fs::create_symlink("loop", drive_ / "loop");
  ::mkfifo((drive_ / "fifo").c_str(), 0644);
  ::mknod((drive_ / "null").c_str(), S_IFCHR | 0666, makedev(1, 3));
  testing::WriteFile(drive_ / "back\\slash.txt", "b");
  testing::WriteFile(drive_ / "caf\xE9\xFF.txt", "c");
  testing::WriteFile(drive_ / "new\nline", "n");
  testing::WriteFile(drive_ / ".hidden", "h");

  const auto entries = List("C:\\");
  // "back\\slash.txt" is absent, so a name holding a backslash must be left out. Links take the
  // attributes of their target; dangling or looping links, FIFOs and devices are system; a leading
  // dot adds hidden.
  const std::map<std::string, int> expected{
      {"plain.txt", kAttrArchive},
      {"dir", kAttrDirectory},
      {"dangling", kAttrSystem},
      {"to-file", kAttrArchive},
      {"to-dir", kAttrDirectory},
      {"loop", kAttrSystem},
      {"fifo", kAttrSystem},
      {"null", kAttrSystem},
      {"caf\xE9\xFF.txt", kAttrArchive},
      {"new\nline", kAttrArchive},
      {".hidden", kAttrArchive | kAttrHidden},
  };
  EXPECT_EQ(entries, expected);
}

TEST_F(ListDirectoryTest, AHundredThousandEntries) {
  testing::TmpfsMount disk(64 << 20);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  // SetDrives points C at the tmpfs mount, so the 100,000 files go to a size-bounded filesystem
  // instead of the temporary directory.
  files_.SetDrives(DriveMap({{'C', disk.path()}}));
  constexpr int kEntries = 100'000;
  for (int i = 0; i < kEntries; ++i) {
    const std::string path = disk / ("f" + std::to_string(i));
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    ::close(fd);
  }
  std::vector<DirEntry> entries;
  ASSERT_EQ(files_.ListDirectory("C:\\", entries), std::error_code());
  EXPECT_EQ(entries.size(), static_cast<std::size_t>(kEntries));
  // Every entry is an empty regular file, so each must carry exactly kAttrArchive and nothing
  // else.
  EXPECT_TRUE(
      std::all_of(entries.begin(), entries.end(), [](const DirEntry& e) { return e.attributes == kAttrArchive; }));
}

TEST_F(ListDirectoryTest, EntriesDeletedWhileListed) {
  constexpr int kEntries = 5000;
  for (int i = 0; i < kEntries; ++i) testing::WriteFile(drive_ / ("f" + std::to_string(i)), "");
  // The deleter child races the listing rounds below; a round may see any subset of the files, but
  // never more than kEntries and never another attribute.
  const pid_t deleter = ::fork();
  if (deleter == 0) {
    for (int i = 0; i < kEntries; ++i) ::unlink((drive_ / ("f" + std::to_string(i))).c_str());
    _exit(0);
  }
  // Starts above kEntries so the last check fails if no round ever ran.
  std::size_t listed = kEntries + 1;
  for (int round = 0; round < 20; ++round) {
    const auto entries = List("C:\\");
    EXPECT_LE(entries.size(), static_cast<std::size_t>(kEntries));
    listed = entries.size();
    for (const auto& [name, attributes] : entries) EXPECT_EQ(attributes, kAttrArchive) << name;
  }
  int status = 0;
  ::waitpid(deleter, &status, 0);
  // After waitpid the deleter has removed every file, so a final listing must be empty.
  EXPECT_EQ(List("C:\\").size(), 0u);
  EXPECT_LE(listed, static_cast<std::size_t>(kEntries));
}

}  // namespace
}  // namespace kw::faults
