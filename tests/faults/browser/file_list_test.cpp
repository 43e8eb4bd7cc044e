// The file list of the main window's browser, offscreen, on awkward
// directories: it shows the files it can, never anything that is not a file,
// and a directory that vanishes while shown, or that is too big to look at,
// neither crashes nor hangs it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include "common/fixtures.h"
#include "platform/drive_map.h"
#include "platform/host_file_system.h"
#include "widgets/file_list_box.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

class FileListFaultTest : public ::testing::Test {
 protected:
  testing::TempDir drive_;
  HostFileSystem host_{DriveMap({{'C', drive_.path()}})};
};

TEST_F(FileListFaultTest, ShowsOnlyFiles) {
  testing::WriteFile(drive_ / "plain.txt", "p");
  fs::create_directory(drive_ / "dir");
  fs::create_symlink("nowhere", drive_ / "dangling");
  fs::create_symlink("plain.txt", drive_ / "to-file");
  fs::create_symlink("loop", drive_ / "loop");
  ::mkfifo((drive_ / "fifo").c_str(), 0644);
  ::mknod((drive_ / "null").c_str(), S_IFCHR | 0666, makedev(1, 3));
  testing::WriteFile(drive_ / "back\\slash.txt", "b");
  testing::WriteFile(drive_ / "caf\xE9\xFF.txt", "c");
  testing::WriteFile(drive_ / ".hidden", "h");

  FileListBox files(host_);
  files.SetDirectory("C:\\");
  EXPECT_EQ(files.Items(), (std::vector<std::string>{"caf\xE9\xFF.txt", "plain.txt", "to-file"}));
}

TEST_F(FileListFaultTest, ADirectoryThatVanishesWhileShownListsNothing) {
  fs::create_directory(drive_ / "shown");
  testing::WriteFile(drive_ / "shown/a.txt", "a");
  FileListBox files(host_);
  files.SetDirectory("C:\\shown");
  EXPECT_EQ(files.Items(), std::vector<std::string>{"a.txt"});
  fs::remove_all(drive_ / "shown");
  files.Update();
  EXPECT_EQ(files.Items(), std::vector<std::string>{});
  // It comes back under the same name: shown again.
  fs::create_directory(drive_ / "shown");
  testing::WriteFile(drive_ / "shown/b.txt", "b");
  files.Update();
  EXPECT_EQ(files.Items(), std::vector<std::string>{"b.txt"});
}

TEST_F(FileListFaultTest, AHundredThousandFiles) {
  testing::TmpfsMount disk(64 << 20);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  host_.SetDrives(DriveMap({{'C', disk.path()}}));
  constexpr int kFiles = 100'000;
  for (int i = 0; i < kFiles; ++i) {
    const int fd = ::open((disk / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  ::mkfifo((disk / "fifo").c_str(), 0644);
  FileListBox files(host_);
  files.SetDirectory("C:\\");
  EXPECT_EQ(files.Items().size(), static_cast<std::size_t>(kFiles));
  EXPECT_TRUE(std::is_sorted(files.Items().begin(), files.Items().end(), FileListBox::NameLess));
}

}  // namespace
}  // namespace kw
