// The purpose of the free-space wipe itself: what deleted files left on the
// disk is overwritten. Files full of a marker are written to a small ext4
// image and deleted; after the wipe the marker must be gone from the image.

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "common/fixtures.h"
#include "engine/free_space_wipe.h"
#include "platform/drive_map.h"
#include "support/engine_doubles.h"

namespace kw {
namespace {

std::int64_t FreeBytes(const std::string& dir) {
  struct statvfs vfs {};
  ::statvfs(dir.c_str(), &vfs);
  return static_cast<std::int64_t>(vfs.f_bfree) * static_cast<std::int64_t>(vfs.f_frsize);
}

TEST(FreeSpaceResidue, NoMarkerOfDeletedFilesLeftInAnExt4Image) {
  testing::LoopExt4 image(32 << 20);
  if (!image.ok()) GTEST_SKIP() << image.why();
  SetCurrentDriveMap(DriveMap({{'E', image.path()}}));

  const std::string marker = "KESTRANE-DELETED-MARKER-41c7e2";
  std::string contents;
  while (contents.size() < (2u << 20)) contents += marker;
  for (int i = 0; i < 4; ++i) testing::WriteFile(image.path() + "/old" + std::to_string(i), contents);
  ::sync();
  for (int i = 0; i < 4; ++i) std::remove((image.path() + "/old" + std::to_string(i)).c_str());
  ::sync();
  ASSERT_GT(testing::CountOccurrences(image.image(), marker), 0u) << "deleted data must be on the image to begin with";
  const std::int64_t freeBefore = FreeBytes(image.path());

  testing::RecordingUi ui;
  testing::FixedClock clock;
  FreeSpaceWipe wipe(HostFiles(), ui, clock);
  wipe.WipeFreeSpace('e');

  EXPECT_EQ(ui.messages, std::vector<std::string>{"Cleanup temp file"});
  EXPECT_EQ(ui.status, "done.");
  EXPECT_EQ(FreeBytes(image.path()), freeBefore);
  image.Unmount();
  const std::size_t left = testing::CountOccurrences(image.image(), marker);
  std::printf("marker occurrences left in the image: %zu\n", left);
  EXPECT_EQ(left, 0u);
  SetCurrentDriveMap(DriveMap());
}

}  // namespace
}  // namespace kw
