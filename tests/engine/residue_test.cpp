// What the wipes leave of old contents on real file systems, searched for in
// the raw image: the free-space wipe overwrites what deleted files left; the
// file overwrite reaches a file's old bytes where the file system rewrites
// them in place, and says so where it does not.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/counting_files.h"
#include "common/fixed_clock.h"
#include "common/fixtures.h"
#include "common/metadata_hooks.h"
#include "common/recording_ui.h"
#include "engine/free_space_wipe.h"
#include "engine/not_reached.h"
#include "engine/wipe1.h"
#include "platform/drive_map.h"
#include "platform/filler_state_file.h"
#include "platform/paths.h"

namespace kw {
namespace {

// Nine passes over E:\f; whether the file system left its old bytes unreached.
bool WipeNinePasses(FileSystem& files, testing::RecordingUi& ui, testing::FixedClock& clock) {
  ByteSource source;
  Twipe wipe(files, ui, clock, source);
  wipe.FileName = "E:\\f";
  wipe.Multiplier = 2;
  wipe.Execute();
  return wipe.NotReached();
}

// marker again and again, at least `bytes` long: contents whose old bytes a
// scan of the image finds.
std::string Repeated(const std::string& marker, std::size_t bytes) {
  std::string contents;
  while (contents.size() < bytes) contents += marker;
  return contents;
}

std::int64_t FreeBytes(const std::string& dir) {
  struct statvfs vfs {};
  ::statvfs(dir.c_str(), &vfs);
  return static_cast<std::int64_t>(vfs.f_bfree) * static_cast<std::int64_t>(vfs.f_frsize);
}

TEST(FreeSpaceResidue, NoMarkerOfDeletedFilesLeftInAnExt4Image) {
  testing::LoopImage image("ext4", 32 << 20);
  if (!image.ok()) GTEST_SKIP() << image.why();
  HostFileSystem files(DriveMap({{'E', image.path()}}));

  const std::string marker = "KESTRANE-DELETED-MARKER-41c7e2";
  const std::string contents = Repeated(marker, 2u << 20);
  for (int i = 0; i < 4; ++i) testing::WriteFile(image.path() + "/old" + std::to_string(i), contents);
  ::sync();
  for (int i = 0; i < 4; ++i) std::remove((image.path() + "/old" + std::to_string(i)).c_str());
  ::sync();
  ASSERT_GT(testing::CountOccurrences(image.image(), marker), 0u)
      << "deleted data must be on the image to begin with";
  const std::int64_t freeBefore = FreeBytes(image.path());

  testing::RecordingUi ui;
  testing::FixedClock clock;
  ByteSource source;
  FreeSpaceWipe wipe(files, ui, clock, source);
  wipe.WipeFreeSpace('e');

  EXPECT_EQ(ui.messages, std::vector<std::string>{"Cleanup temp file"});
  EXPECT_EQ(ui.status, "done.");
  EXPECT_EQ(FreeBytes(image.path()), freeBefore);
  image.Unmount();
  const std::size_t left = testing::CountOccurrences(image.image(), marker);
  std::printf("marker occurrences left in the image: %zu\n", left);
  EXPECT_EQ(left, 0u);
}

// Files deleted just before Go, with no commit of the file system between
// (none comes by itself for 300 s here): their blocks are what the wipe is
// for. btrfs counts a deleted file's extents as used until their release is
// committed, so a free space read at once would leave them out of the
// target. The target is the one the free space gives after a commit, and no
// byte of the deleted files is left.
struct JustDeletedCase {
  const char* type;
  std::uint64_t bytes;
  const char* mountOptions;
};

void PrintTo(const JustDeletedCase& c, std::ostream* os) { *os << c.type; }

class JustDeleted : public ::testing::TestWithParam<JustDeletedCase> {};

TEST_P(JustDeleted, GoReachesFilesDeletedJustBefore) {
  const JustDeletedCase& c = GetParam();
  testing::LoopImage image(c.type, c.bytes, c.mountOptions, "/dev/shm");
  if (!image.ok()) GTEST_SKIP() << image.why();
  HostFileSystem files(DriveMap({{'E', image.path()}}));
  const std::string marker = "KESTRANE-JUST-DELETED-5d08a1";
  const std::string contents = Repeated(marker, 8u << 20);
  for (int i = 0; i < 4; ++i) testing::WriteFile(image.path() + "/old" + std::to_string(i), contents);
  ::sync();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(files.DeleteFile("E:\\old" + std::to_string(i)), std::error_code());

  testing::RecordingUi ui;
  testing::FixedClock clock;
  ByteSource source;
  FreeSpaceWipe wipe(files, ui, clock, source);
  wipe.WipeDrive = "e";
  wipe.ProbeFreeSpace();
  const std::int64_t target = wipe.WipeTarget;
  ASSERT_EQ(files.CommitDrive(DriveNumber('E')), std::error_code());
  EXPECT_EQ(target, FreeSpaceWipe::TargetFor(files.DiskFree(DriveNumber('E')).value_or(-1)))
      << "the target leaves out what the file system had not yet committed as free";

  wipe.WipeFreeSpace('e');
  EXPECT_EQ(ui.messages, std::vector<std::string>{"Cleanup temp file"});
  EXPECT_EQ(ui.status, "done.");
  image.Unmount();
  const std::size_t left = testing::CountOccurrences(image.image(), marker);
  std::printf("%s, Go right after deleting 32 MiB: %zu markers left in the image\n", c.type, left);
  EXPECT_EQ(left, 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, JustDeleted,
                         ::testing::Values(JustDeletedCase{"ext4", 64 << 20, "commit=300"},
                                           JustDeletedCase{"btrfs", 256 << 20, "nodiscard,commit=300"}),
                         [](const ::testing::TestParamInfo<JustDeletedCase>& info) {
                           return std::string(info.param.type);
                         });

// ---------------------------------------------------------------- names of deleted files

struct NamesCase {
  const char* name;
  const char* type;
  std::uint64_t imageBytes;
  // false: the wipe as it was before its names phase (the drive tells nothing
  // of its metadata): the fill and the trim alone leave names in the journal
  // or log, which shows what the phase reaches.
  bool namesPhase = true;
  // false: as on a device that takes no discards; the free blocks keep what
  // the fill wrote, and the names phase alone must reach the names.
  bool trimTaken = true;
};

// ext4 keeps a reserve of free clusters (2 %, at most 4096) that it hands to
// no file, root's included: what a deleted file left there no filler file
// overwrites. Only the trim reaches it, where the device drops what it is told
// is free (a loop device does). Known remaining without the trim.
bool ContentsKnownToRemain(const NamesCase& c) { return !c.trimTaken && std::string(c.type) == "ext4"; }

void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.name; }

const std::string kNameMarker = "kwgone-payroll-secret-";

std::int64_t AllocatedBytes(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return static_cast<std::int64_t>(st.st_blocks) * 512;
}

// Twenty files with telling names and marker contents in private/2026/,
// deleted as a user deletes them, before Go: afterwards the raw image holds
// neither their bytes nor their names, and the drive was told its free
// blocks (a loop device punches them out of its image).
class NamesResidue : public ::testing::TestWithParam<NamesCase> {};

TEST_P(NamesResidue, NoMarkerNoNameAndFreeBlocksDiscardedAfterGo) {
  const NamesCase& c = GetParam();
  testing::LoopImage image(c.type, c.imageBytes, std::string(c.type) == "btrfs" ? "nodiscard" : "", "/dev/shm");
  if (!image.ok()) GTEST_SKIP() << image.why();
  testing::TempDir state;
  const std::string marker = "KW-DELETED-CONTENT-93b1";
  const std::string contents = Repeated(marker, 64u << 10);
  std::filesystem::create_directories(image / "private/2026");
  for (int i = 1; i <= 20; ++i) {
    const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
    testing::WriteFile(image / ("private/2026/" + kNameMarker + number + ".ods"), contents);
  }
  ::sync();
  std::filesystem::remove_all(image / "private");
  ::sync();
  const std::size_t namesBefore = testing::CountOccurrences(image.image(), kNameMarker);
  ASSERT_GT(namesBefore, 0u) << "the deleted names must be on the image to begin with";

  testing::MetadataHookedFiles files(DriveMap({{'E', image.path()}}));
  files.namesPhase = c.namesPhase;
  files.trimTaken = c.trimTaken;
  std::int64_t allocatedAtTrim = -1;
  files.onTrim = [&] { allocatedAtTrim = AllocatedBytes(image.image()); };
  FillerStateFile record(files.Drives(), state.path());
  testing::RecordingUi ui;
  testing::FixedClock clock;
  ByteSource source;
  FreeSpaceWipe wipe(files, ui, clock, source, nullptr, &record);
  wipe.WipeFreeSpace('e');
  EXPECT_EQ(files.trims, 1);
  if (c.namesPhase) {
    ASSERT_TRUE(files.space.has_value());
    EXPECT_TRUE(files.space->logSizeRead || files.space->kind == MetadataSpace::Kind::kBtrfs);
    std::printf("%s: journal or log %lld bytes, free metadata %lld bytes, %d entries made, %d attributes\n", c.name,
                static_cast<long long>(files.space->logBytes), static_cast<long long>(files.space->metadataFreeBytes),
                files.entriesMade, files.attributes);
  }
  EXPECT_EQ(ui.messages, std::vector<std::string>{"Cleanup temp file"});
  EXPECT_TRUE(ui.DoneShown());
  EXPECT_TRUE(testing::ReadFile(record.RecordPath()).empty()) << "nothing of the wipe's own is left recorded";
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(image.path()))
    if (entry.path().filename().string().starts_with("unused")) left.push_back(entry.path());
  EXPECT_TRUE(left.empty()) << left.front();

  image.Unmount();
  const std::size_t markers = testing::CountOccurrences(image.image(), marker);
  const std::size_t names = testing::CountOccurrences(image.image(), kNameMarker);
  const std::int64_t allocated = AllocatedBytes(image.image());
  std::printf("%s: %zu markers, %zu of %zu names left; %lld of %llu MiB of the image allocated\n", c.name, markers,
              names, namesBefore, static_cast<long long>(allocated >> 20),
              static_cast<unsigned long long>(c.imageBytes >> 20));
  if (ContentsKnownToRemain(c)) {
    std::printf("%s: the markers left lie in ext4's reserved clusters (known remaining without a trim)\n", c.name);
  } else {
    EXPECT_EQ(markers, 0u);
  }
  if (c.namesPhase) {
    EXPECT_EQ(names, 0u);
  } else {
    EXPECT_GT(names, 0u) << "without the names phase the journal or log keeps them";
  }
  // The fill took up the image; the trim gave its free blocks back.
  EXPECT_GT(allocatedAtTrim, static_cast<std::int64_t>(c.imageBytes / 2));
  if (c.trimTaken) {
    EXPECT_LE(allocated, static_cast<std::int64_t>(c.imageBytes / 3));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, NamesResidue,
                         ::testing::Values(NamesCase{"ext4", "ext4", 128 << 20}, NamesCase{"xfs", "xfs", 320 << 20},
                                           NamesCase{"btrfs", "btrfs", 256 << 20},
                                           NamesCase{"ext4WithoutNamesPhase", "ext4", 128 << 20, false},
                                           NamesCase{"xfsWithoutNamesPhase", "xfs", 320 << 20, false},
                                           // On a loop device the trim alone punches out btrfs's free
                                           // metadata space; without it, the names phase reaches the names.
                                           NamesCase{"btrfsWithoutTrim", "btrfs", 256 << 20, true, false},
                                           NamesCase{"ext4WithoutTrim", "ext4", 128 << 20, true, false},
                                           NamesCase{"xfsWithoutTrim", "xfs", 320 << 20, true, false}),
                         [](const ::testing::TestParamInfo<NamesCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- the file overwrite

enum class Setup {
  kPlain,
  kReflinkedCopy,  // a copy sharing the file's blocks exists during the wipe, deleted after it
  kNoCopyOnWrite,  // chattr +C while the file is empty, then filled
};

struct ResidueCase {
  const char* name;
  const char* type;
  std::uint64_t imageBytes;
  Setup setup;
  bool markersLeft;  // some remain in the image after the wipe, as a rule (else none)
  bool notReached;   // the wipe says so
};

void PrintTo(const ResidueCase& c, std::ostream* os) { *os << c.name; }

// A file of 1 MiB holding a 16-byte marker 65,536 times.
const std::string kMarker = "KW-OLD-BYTES-7q!";
std::string Markers() { return Repeated(kMarker, 1u << 20); }

bool SetNoCopyOnWrite(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  int flags = 0;
  const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                    (flags |= FS_NOCOW_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (fd >= 0) ::close(fd);
  return done;
}

bool Reflink(const std::string& from, const std::string& to) {
  const int src = ::open(from.c_str(), O_RDONLY);
  const int dst = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const bool done = src >= 0 && dst >= 0 && ::ioctl(dst, FICLONE, src) == 0;
  if (src >= 0) ::close(src);
  if (dst >= 0) ::close(dst);
  return done;
}

// The images' loop devices are backed by tmpfs, so that the passes' syncs
// cost little; the images are sparse. btrfs is mounted without discard:
// on a loop device a discard punches the freed blocks out of the image,
// where a disk keeps them.
class ResidueTable : public ::testing::TestWithParam<ResidueCase> {};

TEST_P(ResidueTable, MarkersLeftAfterNinePassesAndWhetherTheWipeSaysSo) {
  const ResidueCase& c = GetParam();
  testing::LoopImage image(c.type, c.imageBytes, std::string(c.type) == "btrfs" ? "nodiscard" : "", "/dev/shm");
  if (!image.ok()) GTEST_SKIP() << image.why();
  testing::TempDir driveC;
  HostFileSystem files(DriveMap({{'C', driveC.path()}, {'E', image.path()}}));
  if (c.setup == Setup::kNoCopyOnWrite) {
    testing::WriteFile(image / "f", "");
    ASSERT_TRUE(SetNoCopyOnWrite(image / "f"));
  }
  testing::WriteFile(image / "f", Markers());
  ::sync();
  if (c.setup == Setup::kReflinkedCopy) {
    ASSERT_TRUE(Reflink(image / "f", image / "g"));
    ::sync();
  }
  ASSERT_GE(testing::CountOccurrences(image.image(), kMarker), 65536u) << "the markers must be on the image";

  testing::RecordingUi ui;
  testing::FixedClock clock;
  const bool notReached = WipeNinePasses(files, ui, clock);
  EXPECT_TRUE(ui.messages.empty());
  if (c.setup == Setup::kReflinkedCopy) {
    ASSERT_EQ(std::remove((image / "g").c_str()), 0);
  }
  image.Unmount();
  const std::size_t left = testing::CountOccurrences(image.image(), kMarker);
  std::printf("%s: %zu of 65536 markers left in the image, %s\n", c.name, left,
              notReached ? "reported not reached" : "not reported");
  // Old bytes left behind are always said to be: a wipe that kept quiet
  // about them is the fault this table is for.
  if (left > 0) {
    EXPECT_TRUE(notReached) << "markers are left and the wipe did not say so";
  }
  // Copied on write (markersLeft): the passes land on new blocks, the old
  // ones keep the markers, and the wipe says so. A file system that commits
  // between two passes (under load) may hand the freed old blocks to a later
  // pass, which then overwrites them: no markers are left, and whether the
  // wipe says "not reached" then depends on where the last pass landed; only
  // the rule above holds for such a run.
  if (!c.markersLeft) {
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(notReached, c.notReached);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ResidueTable,
    ::testing::Values(ResidueCase{"ext4, plain file", "ext4", 32 << 20, Setup::kPlain, false, false},
                      // mkfs.xfs wants more than 300 MB by default.
                      ResidueCase{"xfs, plain file", "xfs", 320 << 20, Setup::kPlain, false, false},
                      ResidueCase{"xfs, reflinked copy", "xfs", 320 << 20, Setup::kReflinkedCopy, true, true},
                      ResidueCase{"btrfs, plain file", "btrfs", 256 << 20, Setup::kPlain, true, true},
                      ResidueCase{"btrfs, no copy-on-write", "btrfs", 256 << 20, Setup::kNoCopyOnWrite, false,
                                  false}),
    [](const ::testing::TestParamInfo<ResidueCase>& info) {
      std::string name;
      for (const char* p = info.param.name; *p != '\0'; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      return name;
    });

// Where the passes could not reach the old bytes, deleting the file and
// wiping the unused space does.
TEST(Residue, OnBtrfsTheFreeSpaceWipeAfterDeleteReachesWhatTheFileWipeCouldNot) {
  testing::LoopImage image("btrfs", 256 << 20, "nodiscard", "/dev/shm");
  if (!image.ok()) GTEST_SKIP() << image.why();
  testing::TempDir driveC;
  HostFileSystem files(DriveMap({{'C', driveC.path()}, {'E', image.path()}}));
  testing::WriteFile(image / "f", Markers());
  ::sync();
  testing::RecordingUi ui;
  testing::FixedClock clock;
  // Not reached, as the table above asserts for a plain file on btrfs; on a
  // slow run the file system may free the old blocks between passes and put
  // the last one back on them, so it is told here, not asserted twice.
  const bool notReached = WipeNinePasses(files, ui, clock);
  std::printf("btrfs, file wipe: %s\n", notReached ? "not reached" : "reached");
  ASSERT_EQ(files.DeleteFile("E:\\f"), std::error_code());

  ByteSource source;
  FreeSpaceWipe freeSpace(files, ui, clock, source);
  freeSpace.WipeFreeSpace('e');
  EXPECT_EQ(ui.messages, std::vector<std::string>{"Cleanup temp file"});
  EXPECT_EQ(ui.status, "done.");
  image.Unmount();
  const std::size_t left = testing::CountOccurrences(image.image(), kMarker);
  std::printf("btrfs, file wipe, Delete, free-space wipe: %zu markers left in the image\n", left);
  EXPECT_EQ(left, 0u);
}

// Ordinary files on ext4, of every kind of size, written and not yet synced:
// none is reported.
TEST(Residue, NoFalseReportOnAThousandOrdinaryFilesOnExt4) {
  testing::LoopImage image("ext4", 128 << 20, "", "/dev/shm");
  if (!image.ok()) GTEST_SKIP() << image.why();
  testing::TempDir driveC;
  HostFileSystem files(DriveMap({{'C', driveC.path()}, {'E', image.path()}}));
  const std::size_t sizes[] = {0, 1, 100, 4095, 4096, 5000, 32767, 32768, 32769, 70000};
  for (int i = 0; i < 1000; ++i)
    testing::WriteFile(image / ("f" + std::to_string(i)), std::string(sizes[i % 10], 'x'));
  testing::RecordingUi ui;
  testing::FixedClock clock;
  ByteSource source;
  Twipe wipe(files, ui, clock, source);
  wipe.Multiplier = 2;
  std::vector<NotReachedFile> reported;
  for (int i = 0; i < 1000; ++i) {
    wipe.FileName = "E:\\f" + std::to_string(i);
    wipe.Execute();
    if (wipe.NotReached()) reported.push_back({wipe.FileName, wipe.Outcome().notReached});
  }
  EXPECT_TRUE(reported.empty()) << NotReachedMessage(reported);
  EXPECT_TRUE(ui.messages.empty());
}

}  // namespace
}  // namespace kw
