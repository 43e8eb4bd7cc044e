// What a long overwrite or free-space wipe does besides writing: the status
// line's progress within a long file (on a clock the test moves), a stop at
// the next block, and the record of filler files that a killed run leaves
// behind, on real files of a temporary drive.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/counting_files.h"
#include "common/filler_files.h"
#include "common/fixed_clock.h"
#include "common/fixtures.h"
#include "common/hooked_files.h"
#include "common/recording_ui.h"
#include "engine/free_space_wipe.h"
#include "engine/stop_flag.h"
#include "engine/wipe1.h"
#include "platform/drive_map.h"
#include "platform/filler_state_file.h"
#include "platform/host_file_system.h"
#include "platform/io_error.h"

namespace kw {
namespace {

using testing::Fillers;
using testing::FreeBytes;
using testing::HookedFiles;
using testing::ReadFile;
using testing::RecordingUi;
using testing::TempDir;
using testing::TmpfsMount;
using testing::WriteFile;
using Strings = std::vector<std::string>;

class OnADrive : public ::testing::Test {
 protected:
  TempDir c, d, state;
  HookedFiles files{DriveMap({{'C', c.path()}, {'D', d.path()}})};
  testing::CallCounts counts{files};
  RecordingUi ui;
};

// ---------------------------------------------------------------- progress

TEST_F(OnADrive, ALongFileShowsItsPassAndPercentOnceASecondHasPassed) {
  struct Case {
    const char* name;
    std::int64_t step;  // ms per clock reading (one a block, one at the start)
    int blocks;         // of the file
    std::int32_t multiplier;
    Strings expected;
  };
  const std::string p = "D:\\big.bin";
  auto text = [&](int pass, int passes, int percent) { return Twipe::ProgressText(p, pass, passes, percent); };
  const Case cases[] = {
      // Never past a second: the plain path stays (the caller shows it).
      {"Quick", 1, 4, 2, {}},
      // 250 ms a block: past a second at the 5th of 2 x 4 blocks (multiplier 9).
      {"TwoPasses", 250, 4, 9, {text(2, 2, 62), text(2, 2, 75), text(2, 2, 87), text(2, 2, 100)}},
      {"OnePassAfterTheFirstSecond", 300, 4, 10, {text(1, 1, 100)}},
      // Past the second from the first block on: every change of pass or
      // whole percent, never the same text twice.
      {"EveryBlockLate",
       2000,
       2,
       2,
       {text(1, 9, 5), text(1, 9, 11), text(2, 9, 16), text(2, 9, 22), text(3, 9, 27), text(3, 9, 33), text(4, 9, 38),
        text(4, 9, 44), text(5, 9, 50), text(5, 9, 55), text(6, 9, 61), text(6, 9, 66), text(7, 9, 72),
        text(7, 9, 77), text(8, 9, 83), text(8, 9, 88), text(9, 9, 94), text(9, 9, 100)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(d / "big.bin", std::string(static_cast<std::size_t>(c.blocks) * 32768, 'x'));
    // Elapsed moves on by this at every reading, the first one included.
    testing::FixedClock clock(1000, c.step);
    clock.elapsed = c.step;
    RecordingUi log;
    ByteSource source;
    Twipe wipe(files, log, clock, source);
    wipe.FileName = p;
    wipe.Multiplier = c.multiplier;
    wipe.Execute();
    EXPECT_EQ(log.Statuses(), c.expected);
  }
}

TEST(ProgressText, ReadsPathPassOfPassesAndPercent) {
  EXPECT_EQ(Twipe::ProgressText("C:\\a b.txt", 3, 9, 27), "C:\\a b.txt \xE2\x80\x94 pass 3 of 9, 27 %");
}

// ---------------------------------------------------------------- stop

TEST_F(OnADrive, AStoppedOverwriteClosesItsFileAtTheNextBlockAndLeavesItPartlyWritten) {
  const std::string original(10 * 32768, 'o');
  WriteFile(d / "f.bin", original);
  StopFlag stop;
  counts.beforeWrite = [&](int n) {
    if (n == 3) stop.Request();
  };
  testing::FixedClock clock(1000);
  ByteSource source;
  Twipe wipe(files, ui, clock, source, &stop);
  wipe.FileName = "D:\\f.bin";
  wipe.Multiplier = 2;
  EXPECT_THROW(wipe.Execute(), Stopped);
  EXPECT_EQ(counts.writes, 3);  // the third block was written, no fourth
  EXPECT_EQ(counts.opens, counts.closes);
  const std::string now = ReadFile(d / "f.bin");
  ASSERT_EQ(now.size(), original.size());
  EXPECT_NE(now.substr(0, 3 * 32768), original.substr(0, 3 * 32768));
  EXPECT_EQ(now.substr(3 * 32768), original.substr(3 * 32768));
}

// A stop while writing, while "Cleanup temp file" is up, or while deleting:
// the filler files go, the record is empty, the drive's room is back.
TEST(FreeSpaceStop, EveryStopLeavesNoFillerAndAnEmptyRecord) {
  enum When { kWriting, kCleanupBox, kDeleting };
  struct Case {
    const char* name;
    When when;
    bool raisesStopped;
  };
  const Case cases[] = {
      {"Writing", kWriting, true}, {"CleanupBox", kCleanupBox, false}, {"Deleting", kDeleting, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmpfsMount disk(8 * 1024 * 1024);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    TempDir state;
    const DriveMap drives({{'D', disk.path()}});
    const std::int64_t before = FreeBytes(disk.path());
    HookedFiles files(drives);
    testing::CallCounts counts(files);
    StopFlag stop;
    FillerStateFile record(drives, state.path());
    RecordingUi ui;
    std::set<std::string> atStop;
    auto requestStop = [&] {
      if (stop.Requested()) return;
      atStop = Fillers(disk.path());
      stop.Request();
    };
    if (c.when == kWriting)
      counts.beforeWrite = [&](int n) {
        if (n == 40) requestStop();
      };
    if (c.when == kCleanupBox) ui.onMessage = [&](const std::string&) { requestStop(); };
    if (c.when == kDeleting) ui.onMessage = [&](const std::string&) { ui.onBusy = requestStop; };
    testing::FixedClock clock(1000);
    ByteSource source;
    FreeSpaceWipe wipe(files, ui, clock, source, &stop, &record);
    if (c.raisesStopped) {
      EXPECT_THROW(wipe.WipeFreeSpace('d'), Stopped);
    } else {
      EXPECT_NO_THROW(wipe.WipeFreeSpace('d'));
    }
    EXPECT_TRUE(stop.Requested());
    EXPECT_FALSE(atStop.empty()) << "the stop came while a filler file was there";
    EXPECT_TRUE(Fillers(disk.path()).empty());
    EXPECT_EQ(ReadFile(record.RecordPath()), "");
    EXPECT_EQ(FreeBytes(disk.path()), before);
    EXPECT_EQ(counts.opens, counts.closes);
    if (c.when == kWriting) {
      EXPECT_EQ(counts.writes, 40);
      EXPECT_TRUE(ui.messages.empty()) << "no clean-up box after a stop";
    }
  }
}

// ---------------------------------------------------------------- record

// The record holds each filler file from before its first block on.
TEST(FillerRecordFile, EachFillerIsRecordedBeforeItsFirstBlock) {
  TmpfsMount disk(4 * 1024 * 1024);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  TempDir state;
  const DriveMap drives({{'D', disk.path()}});
  HookedFiles files(drives);
  testing::CallCounts counts(files);
  FillerStateFile record(drives, state.path());
  std::string atFirstBlock;
  counts.beforeWrite = [&](int n) {
    if (n == 1) atFirstBlock = ReadFile(record.RecordPath());
  };
  RecordingUi ui;
  testing::FixedClock clock(1000);
  ByteSource source;
  FreeSpaceWipe wipe(files, ui, clock, source, nullptr, &record);
  wipe.WipeFreeSpace('d');
  EXPECT_NE(atFirstBlock.find(disk / "unused1.tmp"), std::string::npos) << atFirstBlock;
  EXPECT_EQ(ReadFile(record.RecordPath()), "");
  EXPECT_EQ(ui.status, "done.");
  // Nothing but the record (and its lock) in the state directory.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(state.path())) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"fillers", "fillers.lock"}));
}

// What stands at a recorded path when the record is reclaimed.
TEST(FillerRecordFile, ReclaimDeletesOnlyTheRecordedFileAndForgetsEveryEntry) {
  enum Kind { kSame, kOtherFile, kSymbolicLink, kSecondName, kDirectory, kMissing };
  struct Case {
    const char* name;
    Kind kind;
    bool deleted;  // the name is gone afterwards
  };
  const Case cases[] = {
      {"SameFile", kSame, true},          {"OtherFile", kOtherFile, false}, {"SymbolicLink", kSymbolicLink, false},
      {"SecondName", kSecondName, false}, {"Directory", kDirectory, false}, {"Missing", kMissing, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root, state;
    const DriveMap drives({{'D', root.path()}});
    const std::string filler = root / "unused1.tmp";
    WriteFile(filler, "filler");
    WriteFile(root / "target.txt", "target");
    FillerStateFile record(drives, state.path());
    {
      const int fd = ::open(filler.c_str(), O_RDWR);
      ASSERT_GE(fd, 0);
      record.Add("D:\\unused1.tmp", fd);
      ::close(fd);
    }
    // The recorded file is moved away (so that its inode stays taken) before
    // something else is put at its name.
    const std::string moved = root / "moved";
    auto moveAway = [&] { ASSERT_EQ(::rename(filler.c_str(), moved.c_str()), 0); };
    switch (c.kind) {
      case kSame:
        break;
      case kOtherFile:
        moveAway();
        WriteFile(filler, "someone else's");
        break;
      case kSymbolicLink:
        moveAway();
        ASSERT_EQ(::symlink((root / "target.txt").c_str(), filler.c_str()), 0);
        break;
      case kSecondName:
        ASSERT_EQ(::link(filler.c_str(), (root / "second").c_str()), 0);
        break;
      case kDirectory:
        moveAway();
        ASSERT_EQ(::mkdir(filler.c_str(), 0755), 0);
        break;
      case kMissing:
        ASSERT_EQ(::unlink(filler.c_str()), 0);
        break;
    }
    EXPECT_EQ(record.Reclaim(), std::error_code());
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(filler)), !c.deleted);
    EXPECT_EQ(ReadFile(root / "target.txt"), "target");
    if (c.kind == kOtherFile) {
      EXPECT_EQ(ReadFile(filler), "someone else's");
    }
    if (c.kind == kSecondName) {
      EXPECT_EQ(ReadFile(root / "second"), "filler");
    }
    EXPECT_EQ(ReadFile(record.RecordPath()), "") << "every entry is dropped";
  }
}

TEST(FillerRecordFile, OddHostPathsComeBackWhole) {
  TempDir top, state;
  const std::string root = top / "a b\\c\nd";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  const DriveMap drives({{'D', root}});
  WriteFile(root + "/unused1.tmp", "x");
  FillerStateFile record(drives, state.path());
  const int fd = ::open((root + "/unused1.tmp").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  record.Add("D:\\unused1.tmp", fd);
  ::close(fd);
  EXPECT_EQ(record.Reclaim(), std::error_code());
  EXPECT_FALSE(std::filesystem::exists(root + "/unused1.tmp"));
}

TEST(FillerRecordFile, TheDirectoryComesFromTheEnvironment) {
  const char* savedState = std::getenv("XDG_STATE_HOME");
  const std::string keep = savedState != nullptr ? savedState : "";
  ::setenv("XDG_STATE_HOME", "/srv/state", 1);
  EXPECT_EQ(FillerStateFile::DirectoryFromEnvironment(), "/srv/state/kestrane-wipe");
  ::setenv("XDG_STATE_HOME", "relative", 1);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    EXPECT_EQ(FillerStateFile::DirectoryFromEnvironment(), std::string(home) + "/.local/state/kestrane-wipe");
  }
  if (savedState != nullptr) ::setenv("XDG_STATE_HOME", keep.c_str(), 1);
  else ::unsetenv("XDG_STATE_HOME");
}

// A record that keeps one filler file on the drive.
class StuckRecord final : public FillerRecord {
 public:
  void Add(const std::string&, FileHandle) override { ++added; }
  std::error_code Reclaim() override {
    ++reclaims;
    return SystemError(error);
  }
  bool HeldElsewhere(const std::string&) override { return false; }
  int added = 0;
  int reclaims = 0;
  int error = 0;
};

// "done." only when no filler file of this run or a recorded earlier one is
// left; an earlier run's fillers go before the free space is measured.
TEST(FreeSpaceDone, NeverWhileARecordedFillerRemains) {
  struct Case {
    const char* name;
    int earlierFillers;  // left by a killed run, recorded
    bool stuck;          // one of them cannot be deleted
    bool done;
  };
  const Case cases[] = {{"NoEarlierRun", 0, false, true},
                        {"EarlierRunsFillersReclaimed", 3, false, true},
                        {"AFillerThatWillNotGo", 1, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmpfsMount disk(8 * 1024 * 1024);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    TempDir state;
    const DriveMap drives({{'D', disk.path()}});
    const std::int64_t before = FreeBytes(disk.path());
    FillerStateFile record(drives, state.path());
    // The earlier run, killed: big fillers under the numbers after this run's.
    for (int i = 0; i < c.earlierFillers; ++i) {
      const std::string name = "unused" + std::to_string(90 + i) + ".tmp";
      WriteFile(disk / name, std::string(1024 * 1024, 'f'));
      const int fd = ::open((disk / name).c_str(), O_RDWR);
      record.Add("D:\\" + name, fd);
      ::close(fd);
    }
    HookedFiles files(drives);
    RecordingUi ui;
    testing::FixedClock clock(1000);
    StuckRecord stuck;
    stuck.error = c.stuck ? EACCES : 0;
    FillerRecord& used = c.stuck ? static_cast<FillerRecord&>(stuck) : record;
    ByteSource source;
    FreeSpaceWipe wipe(files, ui, clock, source, nullptr, &used);
    if (c.done) {
      EXPECT_NO_THROW(wipe.WipeFreeSpace('d'));
      EXPECT_EQ(ui.status, "done.");
      EXPECT_TRUE(Fillers(disk.path()).empty());
      EXPECT_EQ(FreeBytes(disk.path()), before);  // measured before the earlier run's fillers
    } else {
      EXPECT_THROW(wipe.WipeFreeSpace('d'), IoError);
      EXPECT_NE(ui.status, "done.");
      EXPECT_GE(stuck.reclaims, 2);  // at the start and before "done."
    }
  }
}

}  // namespace
}  // namespace kw
