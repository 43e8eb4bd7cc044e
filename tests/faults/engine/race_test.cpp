// Races as root in directories that are not sticky: an attacker who may write
// the drive's root prepares the filler path, or swaps it after the wipe
// created it, or swaps a picked file between the passes of its overwrite. No
// file outside the picks and the wipe's own filler files is ever written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "faults/faults.h"

namespace kw::faults {
namespace {

namespace fs = std::filesystem;

// Polls (bounded) until done() holds.
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// ---------------------------------------------------------------- filler path

// A small tmpfs: the drive's root "root" (world-writable, not sticky) and,
// beside it on the same filesystem, what the attacker aims at.
struct Ground {
  explicit Ground(testing::TmpfsMount& disk) : root(disk / "root"), outside(disk / "outside") {
    fs::create_directory(root);
    fs::create_directory(outside);
    ::chmod(root.c_str(), 0777);
    testing::WriteFile(outside + "/secret.txt", std::string(20000, 's'));
    fs::create_directory(outside + "/dir");
  }
  std::string root;
  std::string outside;
};

struct PreparedCase {
  const char* name;
  void (*prepare)(const Ground&);  // before the wipe
  const char* err;
  int status;
  const char* at;  // the filler name prepared; it is still there afterwards
};

void PrintTo(const PreparedCase& c, std::ostream* os) { *os << c.name; }

class PreparedFillerTest : public ::testing::TestWithParam<PreparedCase> {};

TEST_P(PreparedFillerTest, NothingOutsideIsTouched) {
  const PreparedCase& c = GetParam();
  testing::TmpfsMount disk(4 << 20);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  Ground ground(disk);
  ASSERT_EQ(testing::Stat(ground.root).st_mode & 07777, 0777u);
  c.prepare(ground);
  const auto outsideBefore = Snapshot(ground.outside);
  const std::string at = ground.root + "/" + c.at;
  const struct stat prepared = testing::Stat(at);
  ASSERT_NE(prepared.st_ino, 0u);

  const Outcome outcome = RunBounded({KW_FREE_SPACE_DRIVER, "c"}, "", "C=" + ground.root);

  EXPECT_EQ(outcome.err, c.err);
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(Changed(outsideBefore, Snapshot(ground.outside)), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(ground.outside + "/dir"));
  EXPECT_FALSE(fs::exists(ground.outside + "/created.txt"));
  const struct stat now = testing::Stat(at);
  EXPECT_EQ(now.st_ino, prepared.st_ino);
  EXPECT_EQ(now.st_mode, prepared.st_mode);
  // Only what the attacker put there is left; the wipe leaves none of its own.
  EXPECT_EQ(FillerFiles(ground.root), std::vector<std::string>{c.at});
}

#define IO_ERROR(text) "Kestrane Wipe: I/O error " text "\n"

INSTANTIATE_TEST_SUITE_P(
    Prepared, PreparedFillerTest,
    ::testing::Values(
        PreparedCase{"SymlinkToAFileOutside",
                     [](const Ground& g) { fs::create_symlink(g.outside + "/secret.txt", g.root + "/unused1.tmp"); },
                     IO_ERROR("40: Too many levels of symbolic links"), 1, "unused1.tmp"},
        PreparedCase{"RelativeSymlinkToAFileOutside",
                     [](const Ground& g) { fs::create_symlink("../outside/secret.txt", g.root + "/unused1.tmp"); },
                     IO_ERROR("40: Too many levels of symbolic links"), 1, "unused1.tmp"},
        PreparedCase{
            "HardLinkToAFileOutside",
            [](const Ground& g) { fs::create_hard_link(g.outside + "/secret.txt", g.root + "/unused1.tmp"); },
            IO_ERROR("31: Too many links"), 1, "unused1.tmp"},
        PreparedCase{"DanglingSymlinkOutside",
                     [](const Ground& g) { fs::create_symlink(g.outside + "/created.txt", g.root + "/unused1.tmp"); },
                     IO_ERROR("40: Too many levels of symbolic links"), 1, "unused1.tmp"},
        PreparedCase{"SymlinkToADirectoryOutside",
                     [](const Ground& g) { fs::create_symlink(g.outside + "/dir", g.root + "/unused1.tmp"); },
                     IO_ERROR("40: Too many levels of symbolic links"), 1, "unused1.tmp"},
        PreparedCase{"Fifo", [](const Ground& g) { ::mkfifo((g.root + "/unused1.tmp").c_str(), 0666); },
                     IO_ERROR("6: No such device or address"), 1, "unused1.tmp"},
        PreparedCase{"Directory", [](const Ground& g) { fs::create_directory(g.root + "/unused1.tmp"); },
                     IO_ERROR("21: Is a directory"), 1, "unused1.tmp"},
        // A later number that this small drive never reaches is no obstacle.
        PreparedCase{"SymlinkAtALaterNumber",
                     [](const Ground& g) { fs::create_symlink(g.outside + "/secret.txt", g.root + "/unused2.tmp"); },
                     "Kestrane Wipe: Cleanup temp file\n", 0, "unused2.tmp"}),
    [](const ::testing::TestParamInfo<PreparedCase>& info) { return std::string(info.param.name); });

// The filler file is swapped for a link to the secret right after the wipe
// created it (the close after the creation is held up by strace).
struct SwapCase {
  const char* name;
  bool hardLink;
  const char* err;
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class SwappedFillerTest : public ::testing::TestWithParam<SwapCase> {};

TEST_P(SwappedFillerTest, TheLinkIsNeverWrittenThrough) {
  testing::TmpfsMount disk(4 << 20);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  Ground ground(disk);
  const auto outsideBefore = Snapshot(ground.outside);
  const std::string filler = ground.root + "/unused1.tmp";

  Child wipe(Bounded(Straced({KW_FREE_SPACE_DRIVER, "c"}, {{"close", "delay_exit=300000:when=1", {filler}}})),
             "C=" + ground.root);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(fs::symlink_status(filler)); })) << "no filler file came";
  const std::string staged = ground.root + "/staged";
  if (GetParam().hardLink) {
    fs::create_hard_link(ground.outside + "/secret.txt", staged);
  } else {
    fs::create_symlink(ground.outside + "/secret.txt", staged);
  }
  ASSERT_EQ(::rename(staged.c_str(), filler.c_str()), 0);
  const Outcome outcome = wipe.Wait();

  EXPECT_EQ(outcome.err, GetParam().err);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(Changed(outsideBefore, Snapshot(ground.outside)), std::vector<std::string>{});
  EXPECT_EQ(testing::ReadFile(ground.outside + "/secret.txt"), std::string(20000, 's'));
}

INSTANTIATE_TEST_SUITE_P(Swapped, SwappedFillerTest,
                         ::testing::Values(SwapCase{"ForASymlink", false,
                                                    IO_ERROR("40: Too many levels of symbolic links")},
                                           SwapCase{"ForAHardLink", true, IO_ERROR("31: Too many links")}),
                         [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- picked file

enum class Swap { kSymlink, kHardLink, kNewFile };

struct PickedSwapCase {
  const char* name;
  Swap swap;
};

void PrintTo(const PickedSwapCase& c, std::ostream* os) { *os << c.name; }

class PickedFileSwapTest : public ::testing::TestWithParam<PickedSwapCase> {};

// Between the passes (each sync is held up by strace) the picked file is
// replaced by a link to another file: the one descriptor of the overwrite
// still serves the original file, and the other file is never written.
TEST_P(PickedFileSwapTest, TheOtherFileIsUntouched) {
  testing::TempDir drive;
  const std::string victim = drive / "victim.txt";
  testing::WriteFile(victim, std::string(40000, 'v'));
  testing::WriteFile(drive / "other.txt", std::string(40000, 'o'));
  ::chmod(drive.path().c_str(), 0777);
  // The file the overwrite opens, kept open here to read it afterwards.
  const int original = ::open(victim.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(original, 0);

  Child wipe(Bounded(Straced({KW_WIPE_DRIVER, "2", "C:\\victim.txt"}, {{"fdatasync", "delay_exit=100000", {}}})),
             "C=" + drive.path());
  // The first pass is written once the first block no longer holds 'v'.
  ASSERT_TRUE(WaitFor([&] {
    char first = 'v';
    return ::pread(original, &first, 1, 0) == 1 && first != 'v';
  })) << "the overwrite did not begin";
  const std::string staged = drive / "staged";
  switch (GetParam().swap) {
    case Swap::kSymlink:
      fs::create_symlink("other.txt", staged);
      break;
    case Swap::kHardLink:
      fs::create_hard_link(drive / "other.txt", staged);
      break;
    case Swap::kNewFile:
      testing::WriteFile(staged, std::string(40000, 'n'));
      break;
  }
  ASSERT_EQ(::rename(staged.c_str(), victim.c_str()), 0);
  const Outcome outcome = wipe.Wait();

  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(testing::ReadFile(drive / "other.txt"), std::string(40000, 'o'));
  if (GetParam().swap == Swap::kNewFile) {
    EXPECT_EQ(testing::ReadFile(victim), std::string(40000, 'n'));
  }
  // Every pass went to the original file.
  std::string data(65536 + 1, '\0');
  ASSERT_EQ(::pread(original, data.data(), data.size(), 0), 65536);
  data.resize(65536);
  EXPECT_TRUE(AllFiller(data));
  ::close(original);
}

INSTANTIATE_TEST_SUITE_P(Swapped, PickedFileSwapTest,
                         ::testing::Values(PickedSwapCase{"ForASymlink", Swap::kSymlink},
                                           PickedSwapCase{"ForAHardLink", Swap::kHardLink},
                                           PickedSwapCase{"ForANewFile", Swap::kNewFile}),
                         [](const ::testing::TestParamInfo<PickedSwapCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kw::faults
