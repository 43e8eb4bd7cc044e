// The file layer in a mount namespace without /proc, where no descriptor can
// be opened again through /proc/self/fd: the overwrite and the free-space
// wipe still do their work, and still open no FIFO for I/O and no filler
// file through a link.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/sanitizers.h"
#include "faults/faults.h"

namespace kw::faults {
namespace {

// The sanitizers' run-time reads /proc at start and cannot run without it.
using testing::kSanitized;

// argv run in a mount namespace of its own whose /proc is unmounted first.
std::vector<std::string> WithoutProc(std::vector<std::string> argv) {
  std::vector<std::string> wrapped{"unshare",
                                   "-m",
                                   "--propagation",
                                   "private",
                                   "sh",
                                   "-c",
                                   "umount -l /proc && test ! -e /proc/self && exec \"$@\"",
                                   "sh"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

class NoProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kSanitized) GTEST_SKIP() << "the sanitizers need /proc";
    if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
    if (RunBounded(WithoutProc({"true"}), "", "C=/").status != 0) GTEST_SKIP() << "no mount namespace here";
  }
};

TEST_F(NoProcTest, TheOverwriteStillOpensItsFileAndRefusesWhatIsNoFile) {
  testing::TempDir c;
  testing::WriteFile(c / "f.txt", std::string(40000, 'f'));
  testing::WriteFile(c / "target.txt", "through a link");
  ASSERT_EQ(::symlink("target.txt", (c / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((c / "pipe").c_str(), 0644), 0);
  const struct stat before = testing::Stat(c / "f.txt");

  const Outcome wiped = RunBounded(WithoutProc({KW_WIPE_DRIVER, "10", "C:\\f.txt"}), "", "C=" + c.path());
  const Outcome linked = RunBounded(WithoutProc({KW_WIPE_DRIVER, "10", "C:\\link"}), "", "C=" + c.path());
  const Outcome fifo = RunBounded(WithoutProc({KW_WIPE_DRIVER, "10", "C:\\pipe"}), "", "C=" + c.path());

  EXPECT_EQ(wiped.err, "");
  EXPECT_EQ(wiped.status, 0);
  const std::string contents = testing::ReadFile(c / "f.txt");
  EXPECT_EQ(contents.size(), 65536u);
  EXPECT_TRUE(AllFiller(contents));
  EXPECT_EQ(testing::Stat(c / "f.txt").st_ino, before.st_ino);
  // A link to a file leads to the file, as it does with /proc.
  EXPECT_EQ(linked.err, "");
  EXPECT_TRUE(AllFiller(testing::ReadFile(c / "target.txt")));
  // A FIFO is no file: refused before anything is opened for I/O, and the
  // run does not wait for a writer.
  EXPECT_EQ(fifo.err, "Kestrane Wipe: Cannot access C:\\pipe\n");
  EXPECT_EQ(fifo.status, 0);
}

TEST_F(NoProcTest, TheFreeSpaceWipeStillFillsAndCleansUp) {
  testing::TmpfsMount drive(1 << 20);
  if (!drive.ok()) GTEST_SKIP() << drive.why();

  const Outcome outcome = RunBounded(WithoutProc({KW_FREE_SPACE_DRIVER, "c"}), "", "C=" + drive.path());

  EXPECT_EQ(outcome.err, "Kestrane Wipe: Cleanup temp file\n");
  EXPECT_EQ(outcome.out, "done.\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(FillerFiles(drive.path()), std::vector<std::string>{});
}

// A filler file left behind is opened again by name there: only when it is
// still a regular file with one name, never through a link.
TEST_F(NoProcTest, ALeftoverFillerIsReusedAndALinkAtTheFillerPathIsNot) {
  testing::TmpfsMount drive(1 << 20);
  if (!drive.ok()) GTEST_SKIP() << drive.why();
  testing::TempDir outside;
  testing::WriteFile(drive / "unused1.tmp", std::string(5000, '\0'));
  const Outcome reused = RunBounded(WithoutProc({KW_FREE_SPACE_DRIVER, "c"}), "", "C=" + drive.path());
  EXPECT_EQ(reused.out, "done.\n");
  EXPECT_EQ(FillerFiles(drive.path()), std::vector<std::string>{});

  testing::WriteFile(outside / "o.txt", "on no drive");
  ASSERT_EQ(::symlink((outside / "o.txt").c_str(), (drive / "unused1.tmp").c_str()), 0);
  const Outcome linked = RunBounded(WithoutProc({KW_FREE_SPACE_DRIVER, "c"}), "", "C=" + drive.path());
  EXPECT_EQ(linked.status, 1);
  EXPECT_EQ(testing::ReadFile(outside / "o.txt"), "on no drive");
}

}  // namespace
}  // namespace kw::faults
