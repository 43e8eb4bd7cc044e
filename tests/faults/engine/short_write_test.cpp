// Short writes: every pwrite of this test program takes at most half of what
// it is given, as a system may do near a full disk or on a signal, without
// reporting an error. The file layer goes on after each one, so the overwrite
// still rewrites every byte of every pass, and the free-space wipe writes
// exactly what it counts.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "common/fixed_clock.h"
#include "common/recording_ui.h"
#include "engine/free_space_wipe.h"
#include "engine/wipe1.h"
#include "faults/faults.h"
#include "platform/drive_map.h"
#include "platform/host_file_system.h"

namespace {

std::atomic<bool> g_halve{false};
std::atomic<std::int64_t> g_calls{0};
std::atomic<std::int64_t> g_bytes{0};

ssize_t HalvedPwrite(int fd, const void* data, std::size_t size, off_t offset) {
  if (g_halve && size > 1) size /= 2;
  const long written = ::syscall(SYS_pwrite64, fd, data, size, offset);
  if (g_halve) {
    ++g_calls;
    if (written > 0) g_bytes += written;
  }
  return static_cast<ssize_t>(written);
}

}  // namespace

// The program's own pwrite comes before the C library's.
extern "C" ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) {
  return HalvedPwrite(fd, data, size, offset);
}
extern "C" ssize_t pwrite64(int fd, const void* data, std::size_t size, off64_t offset) {
  return HalvedPwrite(fd, data, size, static_cast<off_t>(offset));
}

namespace kw::faults {
namespace {

class ShortWriteTest : public ::testing::Test {
 protected:
  ShortWriteTest() {
    g_calls = 0;
    g_bytes = 0;
  }
  ~ShortWriteTest() override { g_halve = false; }
  HostFileSystem files_;
  testing::RecordingUi ui_;
  testing::FixedClock clock_{4'242'424};
};

struct SizeCase {
  std::size_t size;
  int multiplier;
};

class ShortWriteOverwriteTest : public ShortWriteTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ShortWriteOverwriteTest, StillRewritesEveryByteOfEveryPass) {
  const SizeCase c = GetParam();
  testing::TempDir drive;
  files_.SetDrives(DriveMap({{'C', drive.path()}}));
  // Zero bytes are never filler: a byte left unwritten shows.
  testing::WriteFile(drive / "f.bin", std::string(c.size, '\0'));
  const ino_t inode = testing::Stat(drive / "f.bin").st_ino;

  ByteSource source;
  Twipe wipe(files_, ui_, clock_, source);
  wipe.FileName = "C:\\f.bin";
  wipe.Multiplier = c.multiplier;
  wipe.ShowBusy = true;
  g_halve = true;
  wipe.Execute();
  g_halve = false;

  const std::int64_t blocks = std::max<std::int64_t>(1, (static_cast<std::int64_t>(c.size) + 32767) / 32768);
  const std::int64_t passes = Twipe::PassesFor(c.multiplier);
  EXPECT_EQ(ui_.messages, std::vector<std::string>{});
  const std::string data = testing::ReadFile(drive / "f.bin");
  EXPECT_EQ(static_cast<std::int64_t>(data.size()), blocks * 32768);
  EXPECT_TRUE(AllFiller(data));
  EXPECT_EQ(testing::Stat(drive / "f.bin").st_ino, inode);
  // Every byte of every pass went to the file, each block in several writes:
  // 32768 halved until one byte is left is 16 writes a block.
  EXPECT_EQ(g_bytes.load(), passes * blocks * 32768);
  EXPECT_EQ(g_calls.load(), passes * blocks * 16);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ShortWriteOverwriteTest,
                         ::testing::Values(SizeCase{0, 10}, SizeCase{100, 10}, SizeCase{32768, 2}, SizeCase{32769, 2},
                                           SizeCase{100000, 9}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                           return "Size" + std::to_string(info.param.size) + "Multiplier" +
                                  std::to_string(info.param.multiplier);
                         });

TEST_F(ShortWriteTest, FreeSpaceWipeWritesWhatItCounts) {
  testing::TmpfsMount drive(2 << 20);
  if (!drive.ok()) GTEST_SKIP() << drive.why();
  files_.SetDrives(DriveMap({{'C', drive.path()}}));
  const std::uint64_t freeBefore = FreeBlocks(drive.path());
  std::string filler;
  // The clean-up message is the moment the filler file is complete.
  testing::RecordingUi ui;
  ui.onMessage = [&](const std::string&) { filler = testing::ReadFile(drive / "unused1.tmp"); };
  ByteSource source;
  FreeSpaceWipe peeked(files_, ui, clock_, source);
  g_halve = true;
  peeked.WipeFreeSpace('c');
  g_halve = false;

  EXPECT_EQ(ui.status, "done.");
  ASSERT_GT(filler.size(), 0u);
  EXPECT_EQ(filler.size() % 32768, 0u);
  EXPECT_TRUE(AllFiller(filler));
  EXPECT_EQ(g_bytes.load(), static_cast<std::int64_t>(filler.size()));
  EXPECT_GT(g_calls.load(), static_cast<std::int64_t>(filler.size() / 32768));
  EXPECT_EQ(FillerFiles(drive.path()), std::vector<std::string>{});
  EXPECT_EQ(FreeBlocks(drive.path()), freeBefore);
}

}  // namespace
}  // namespace kw::faults
