// The names phase of the free-space wipe on real file systems: what the host
// layer reads of their metadata, the trim skipped where the drive takes none,
// a stop while the phase is under way, and a run killed in it, whose entries
// the next start's reclaim deletes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/fixed_clock.h"
#include "common/fixtures.h"
#include "common/metadata_hooks.h"
#include "common/recording_ui.h"
#include "engine/free_space_wipe.h"
#include "engine/stop_flag.h"
#include "platform/drive_map.h"
#include "platform/filler_state_file.h"
#include "platform/host_file_system.h"
#include "platform/paths.h"

namespace kw {
namespace {

// The wipe's own names in the root ("unused...").
std::vector<std::string> OwnEntries(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(root))
    if (entry.path().filename().string().starts_with("unused")) out.push_back(entry.path().filename());
  return out;
}

// A number a tool of the file system prints after label.
std::int64_t Printed(const std::string& command, const std::string& label) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  ::pclose(pipe);
  const auto at = text.find(label);
  if (at == std::string::npos) return -1;
  return std::stoll(text.substr(at + label.size()));
}

struct MetadataCase {
  const char* name;
  const char* type;
  std::uint64_t imageBytes;
  MetadataSpace::Kind kind;
};

void PrintTo(const MetadataCase& c, std::ostream* os) { *os << c.name; }

class HostMetadata : public ::testing::TestWithParam<MetadataCase> {};

TEST_P(HostMetadata, ReadsTheJournalOrLogAsTheFileSystemsToolsShowIt) {
  const MetadataCase& c = GetParam();
  testing::LoopImage image(c.type, c.imageBytes, std::string(c.type) == "btrfs" ? "nodiscard" : "", "/dev/shm");
  if (!image.ok()) GTEST_SKIP() << image.why();
  HostFileSystem files(DriveMap({{'E', image.path()}}));
  const auto space = files.DescribeMetadata(DriveNumber('E'));
  ASSERT_TRUE(space.has_value());
  EXPECT_EQ(space->kind, c.kind);
  EXPECT_EQ(space->nameMax, 255);
  EXPECT_GT(space->attributeBytes, 0);
  switch (c.kind) {
    case MetadataSpace::Kind::kExt4: {
      const std::int64_t blocks = Printed("dumpe2fs -h " + image.image() + " 2>/dev/null", "Total journal blocks:");
      const std::int64_t blockSize = Printed("dumpe2fs -h " + image.image() + " 2>/dev/null", "Block size:");
      ASSERT_GT(blocks, 0);
      EXPECT_TRUE(space->logSizeRead);
      EXPECT_EQ(space->logBytes, blocks * blockSize);
      EXPECT_TRUE(files.LogBytesWritten(DriveNumber('E')).has_value());
      break;
    }
    case MetadataSpace::Kind::kXfs: {
      const std::string info = "xfs_info " + image.path() + " | grep '^log'";
      const std::int64_t blocks = Printed(info, "blocks=");
      const std::int64_t blockSize = Printed(info, "bsize=");
      ASSERT_GT(blocks, 0);
      EXPECT_TRUE(space->logSizeRead);
      EXPECT_EQ(space->logBytes, blocks * blockSize);
      EXPECT_GT(space->freeInodeSlots, 0);
      EXPECT_TRUE(files.LogBytesWritten(DriveNumber('E')).has_value());
      break;
    }
    case MetadataSpace::Kind::kBtrfs:
      EXPECT_EQ(space->logBytes, 0);
      EXPECT_GT(space->metadataFreeBytes, 0);
      EXPECT_TRUE(space->attributesAccumulate);
      break;
    case MetadataSpace::Kind::kOther:
      break;
  }
  // Committing and trimming an image of root's own work.
  EXPECT_EQ(files.CommitDrive(DriveNumber('E')), std::error_code());
  EXPECT_EQ(files.TrimFreeSpace(DriveNumber('E')), std::error_code());
}

INSTANTIATE_TEST_SUITE_P(Images, HostMetadata,
                         ::testing::Values(MetadataCase{"ext4", "ext4", 64 << 20, MetadataSpace::Kind::kExt4},
                                           MetadataCase{"xfs", "xfs", 320 << 20, MetadataSpace::Kind::kXfs},
                                           MetadataCase{"btrfs", "btrfs", 256 << 20, MetadataSpace::Kind::kBtrfs}),
                         [](const ::testing::TestParamInfo<MetadataCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(HostMetadata, ATmpfsKeepsNoNamesOnADeviceAndTakesNoTrim) {
  testing::TmpfsMount disk(1 << 20);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  HostFileSystem files(DriveMap({{'T', disk.path()}}));
  EXPECT_EQ(files.DescribeMetadata(DriveNumber('T')), std::nullopt);
  EXPECT_EQ(files.LogBytesWritten(DriveNumber('T')), std::nullopt);
  // FITRIM is no call there (ENOTTY): nothing to tell, no error.
  EXPECT_EQ(files.TrimFreeSpace(DriveNumber('T')), std::error_code());
  EXPECT_EQ(files.TrimFreeSpace(DriveNumber('Q')), std::error_code(ENOENT, std::system_category()));
}

TEST(HostMetadata, AnEntryIsCreatedOnlyWhereNoNameIsAndNeverThroughALink) {
  testing::TempDir root;
  HostFileSystem files(DriveMap({{'T', root.path()}}));
  testing::WriteFile(root / "unusedtaken", "someone's");
  ASSERT_EQ(::symlink((root / "target").c_str(), (root / "unusedlink").c_str()), 0);
  FileHandle handle = kNoFile;
  EXPECT_EQ(files.OpenFiller("T:\\unusedtaken", FillerOpen::kCreateNew, handle),
            std::error_code(EEXIST, std::system_category()));
  EXPECT_EQ(files.OpenFiller("T:\\unusedlink", FillerOpen::kCreateNew, handle),
            std::error_code(EEXIST, std::system_category()));
  EXPECT_EQ(handle, kNoFile);
  EXPECT_EQ(testing::ReadFile(root / "unusedtaken"), "someone's");
  EXPECT_FALSE(std::filesystem::exists(root / "target")) << "nothing made through the link";
  ASSERT_EQ(files.OpenFiller("T:\\unusednew", FillerOpen::kCreateNew, handle), std::error_code());
  files.Close(handle);
  EXPECT_TRUE(std::filesystem::is_regular_file(root / "unusednew"));
}

// ---------------------------------------------------------------- stop and kill

struct Drive {
  Drive() : image("ext4", 64 << 20, "", "/dev/shm") {}
  testing::LoopImage image;
  testing::TempDir state;
};

// A stop while the entries are being made, and while their attributes are
// rewritten: the wipe ends with Stopped, nothing of its own is left on the
// drive or in the record, and neither the trim nor "done." follows.
TEST(NamesPhaseOnExt4, AStopAtItsNextStepLeavesNothingOfItsOwn) {
  struct Case {
    const char* name;
    bool atEntry;  // else at an attribute of the rounds
    int nth;
  };
  for (const Case c : {Case{"makingEntries", true, 20}, Case{"rewritingAttributes", false, 150}}) {
    SCOPED_TRACE(c.name);
    Drive drive;
    if (!drive.image.ok()) GTEST_SKIP() << drive.image.why();
    const DriveMap drives({{'E', drive.image.path()}});
    testing::MetadataHookedFiles files(drives);
    FillerStateFile record(drives, drive.state.path());
    StopFlag stop;
    std::size_t entriesAtStop = 0;
    auto stopHere = [&](int n) {
      if (n != c.nth) return;
      entriesAtStop = OwnEntries(drive.image.path()).size();
      stop.Request();
    };
    if (c.atEntry) {
      files.onEntry = stopHere;
    } else {
      files.onAttribute = stopHere;
    }
    testing::RecordingUi ui;
    testing::FixedClock clock;
    ByteSource source;
    FreeSpaceWipe wipe(files, ui, clock, source, &stop, &record);
    EXPECT_THROW(wipe.WipeFreeSpace('e'), Stopped);
    EXPECT_GT(entriesAtStop, 10u) << "the phase was under way when the stop came";
    EXPECT_EQ(OwnEntries(drive.image.path()), std::vector<std::string>{});
    EXPECT_EQ(testing::ReadFile(record.RecordPath()), "");
    EXPECT_EQ(files.trims, 0);
    EXPECT_FALSE(ui.DoneShown());
  }
}

// Killed in the names phase: a child process runs Go and is held at its
// 40th attribute, where it tells this process what it has made and is killed
// with SIGKILL. Its run has ended then (the kernel dropped its run lock), so
// what the next start does first, the record's reclaim, finds every entry it
// made on the record and deletes it.
TEST(NamesPhaseOnExt4, TheNextStartReclaimsTheEntriesOfARunKilledInIt) {
  Drive drive;
  if (!drive.image.ok()) GTEST_SKIP() << drive.image.why();
  const DriveMap drives({{'E', drive.image.path()}});
  int held[2];
  ASSERT_EQ(::pipe(held), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(held[0]);
    testing::MetadataHookedFiles files(drives);
    FillerStateFile record(drives, drive.state.path());
    files.onAttribute = [&](int n) {
      if (n != 40) return;
      const char here = 'h';
      if (::write(held[1], &here, 1) != 1) ::_exit(1);
      for (;;) ::pause();  // until the parent kills it
    };
    testing::RecordingUi ui;
    testing::FixedClock clock;
    ByteSource source;
    FreeSpaceWipe wipe(files, ui, clock, source, nullptr, &record);
    wipe.WipeFreeSpace('e');
    ::_exit(2);  // the phase ended without reaching its 40th attribute
  }
  ::close(held[1]);
  char here = 0;
  const bool reached = ::read(held[0], &here, 1) == 1;
  ::close(held[0]);
  const std::vector<std::string> beforeReclaim = OwnEntries(drive.image.path());
  const std::string recorded = testing::ReadFile(FillerStateFile(drives, drive.state.path()).RecordPath());
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(reached) << "the child's Go reached its 40th attribute (exit status " << WEXITSTATUS(status) << ")";
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_GE(beforeReclaim.size(), 10u) << "entries were there when it was held";
  for (const std::string& name : beforeReclaim) EXPECT_NE(recorded.find(name), std::string::npos) << name;

  FillerStateFile nextStart(drives, drive.state.path());
  EXPECT_EQ(nextStart.Reclaim(), std::error_code());
  EXPECT_EQ(OwnEntries(drive.image.path()), std::vector<std::string>{});
  EXPECT_EQ(testing::ReadFile(nextStart.RecordPath()), "");
}

}  // namespace
}  // namespace kw
