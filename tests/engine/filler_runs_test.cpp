// Filler files of runs side by side on one state directory: a reclaim (a
// start, a Go) deletes the fillers of runs that have ended and leaves those
// of a run still under way, whatever that run is doing at the moment; a run
// killed with SIGKILL counts as ended; a reused process id takes over no
// earlier run; the record keeps every entry under concurrent additions.
// A run under way elsewhere is a second record object (its lock is its own
// open file) or a child process; every step happens at a hook of the running
// wipe, so nothing depends on how fast it goes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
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
#include "platform/clock.h"
#include "platform/drive_map.h"
#include "platform/filler_state_file.h"
#include "platform/host_file_system.h"

namespace kw {
namespace {

using testing::Fillers;
using testing::HookedFiles;
using testing::ReadFile;
using testing::RecordingUi;
using testing::TempDir;
using testing::TmpfsMount;
using testing::WriteFile;

// Records the file at hostPath (program path path) in record.
void Record(FillerStateFile& record, const std::string& path, const std::string& hostPath) {
  const int fd = ::open(hostPath.c_str(), O_RDWR);
  ASSERT_GE(fd, 0) << hostPath;
  record.Add(path, fd);
  ::close(fd);
}

std::set<std::string> Names(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.insert(entry.path().filename());
  return names;
}

bool Exists(const std::string& path) { return std::filesystem::exists(std::filesystem::symlink_status(path)); }

TEST(FillerRuns, ARunUnderWayKeepsItsFillersUntilItEnds) {
  TempDir drive, state;
  const DriveMap drives({{'D', drive.path()}});
  WriteFile(drive / "unused1.tmp", "live run's");
  auto live = std::make_unique<FillerStateFile>(drives, state.path());
  Record(*live, "D:\\unused1.tmp", drive / "unused1.tmp");
  ASSERT_FALSE(live->RunId().empty());

  FillerStateFile start(drives, state.path());
  EXPECT_EQ(start.Reclaim(), std::error_code());
  EXPECT_EQ(ReadFile(drive / "unused1.tmp"), "live run's");
  EXPECT_NE(ReadFile(live->RecordPath()).find(drive / "unused1.tmp"), std::string::npos) << "still recorded";

  live.reset();  // the run ends without deleting its filler
  EXPECT_EQ(start.Reclaim(), std::error_code());
  EXPECT_FALSE(Exists(drive / "unused1.tmp"));
  EXPECT_EQ(ReadFile(start.RecordPath()), "");
  EXPECT_EQ(Names(state.path()), (std::set<std::string>{"fillers", "fillers.lock"}));
}

// A second record object reclaims at each step of a Go that runs on the
// first: while it writes, at its "Cleanup temp file" box, and between the
// deletions of its fillers. The Go then ends as usual.
TEST(FillerRuns, ASecondStartDuringGoLeavesItsFillersAlone) {
  enum Step { kWriting, kCleanupBox, kDeleting };
  struct Case {
    const char* name;
    Step step;
  };
  const Case cases[] = {{"Writing", kWriting}, {"CleanupBox", kCleanupBox}, {"Deleting", kDeleting}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmpfsMount disk(4 * 1024 * 1024);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    TempDir state;
    const DriveMap drives({{'D', disk.path()}});
    HookedFiles files(drives);
    testing::CallCounts hooks(files);
    FillerStateFile record(drives, state.path());
    RecordingUi ui;
    testing::FixedClock clock(1000);
    ByteSource source;
    FreeSpaceWipe wipe(files, ui, clock, source, nullptr, &record);

    std::set<std::string> before, after;  // the fillers around the second start's reclaim
    int reclaims = 0;
    std::error_code reclaimed;
    auto secondStart = [&] {
      before = Fillers(disk.path());
      FillerStateFile other(drives, state.path());
      reclaimed = other.Reclaim();
      after = Fillers(disk.path());
      ++reclaims;
    };
    switch (c.step) {
      case kWriting:
        hooks.beforeWrite = [&](int n) {
          if (n == 40) secondStart();
        };
        break;
      case kCleanupBox:
        ui.onMessage = [&](const std::string& text) {
          if (text == "Cleanup temp file") secondStart();
        };
        break;
      case kDeleting:
        hooks.beforeDelete = [&](const std::string&) {
          if (reclaims == 0 && hooks.writes > 0) secondStart();
        };
        break;
    }

    wipe.WipeFreeSpace('d');

    ASSERT_EQ(reclaims, 1) << "the step was never reached";
    EXPECT_EQ(reclaimed, std::error_code());
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(after, before) << "the second start took the running Go's fillers";
    EXPECT_TRUE(ui.messages == std::vector<std::string>{"Cleanup temp file"}) << ui.messages.size();
    EXPECT_EQ(ui.status, "done.");
    EXPECT_TRUE(Fillers(disk.path()).empty());
    EXPECT_EQ(ReadFile(record.RecordPath()), "");
  }
}

// Two Go runs on two drives at once, each with its own record object on one
// state directory: each reclaim of one, in the middle of the other's
// writing, leaves the other's fillers; both end with "done." and nothing
// left. The second Go runs whole inside a block of the first.
TEST(FillerRuns, TwoGoRunsOnTwoDrivesAtOnceKeepToTheirOwnFillers) {
  TmpfsMount d(4 * 1024 * 1024), e(4 * 1024 * 1024);
  if (!d.ok()) GTEST_SKIP() << d.why();
  if (!e.ok()) GTEST_SKIP() << e.why();
  TempDir state;
  const DriveMap drives({{'D', d.path()}, {'E', e.path()}});
  HookedFiles first(drives), second(drives);
  testing::CallCounts firstHooks(first), secondHooks(second);
  FillerStateFile firstRecord(drives, state.path()), secondRecord(drives, state.path());
  RecordingUi firstUi, secondUi;
  testing::FixedClock clock(1000);
  ByteSource source;
  FreeSpaceWipe firstGo(first, firstUi, clock, source, nullptr, &firstRecord);
  ByteSource secondSource;
  FreeSpaceWipe secondGo(second, secondUi, clock, secondSource, nullptr, &secondRecord);

  std::set<std::string> firstsBefore, firstsAfter;
  bool firstWasWriting = false;
  firstHooks.beforeWrite = [&](int n) {
    if (n != 40) return;
    firstWasWriting = !Fillers(d.path()).empty();
    firstsBefore = Fillers(d.path());
    secondGo.WipeFreeSpace('e');  // reclaims at its start and before its "done."
    firstsAfter = Fillers(d.path());
  };
  std::set<std::string> secondsAtFirstsCleanup;
  firstUi.onMessage = [&](const std::string&) { secondsAtFirstsCleanup = Fillers(e.path()); };

  firstGo.WipeFreeSpace('d');

  EXPECT_TRUE(firstWasWriting);
  EXPECT_EQ(firstsAfter, firstsBefore) << "the second Go took the first one's fillers";
  EXPECT_EQ(secondUi.status, "done.");
  EXPECT_EQ(firstUi.status, "done.");
  EXPECT_TRUE(secondsAtFirstsCleanup.empty());
  EXPECT_TRUE(Fillers(d.path()).empty());
  EXPECT_TRUE(Fillers(e.path()).empty());
  EXPECT_EQ(ReadFile(firstRecord.RecordPath()), "");
}

// Two Go runs on one drive at once (two copies of the program): the second,
// run whole inside a block of the first, writes its fillers beside the
// first's under other names and leaves the first's file as it is; both end
// with "done." and nothing left.
// The second Go keeps the record of the first (two copies of the program),
// or a record of its own that reads the first one's as well (the program
// beside the privileged helper, which keeps its own).
class FillerRunsOnOneDrive : public ::testing::TestWithParam<bool> {};

TEST_P(FillerRunsOnOneDrive, TwoGoRunsWriteBesideEachOther) {
  TmpfsMount d(8 * 1024 * 1024);
  if (!d.ok()) GTEST_SKIP() << d.why();
  TempDir state, otherState;
  const bool ownRecords = GetParam();
  const DriveMap drives({{'D', d.path()}});
  HookedFiles first(drives), second(drives);
  testing::CallCounts firstHooks(first), secondHooks(second);
  FillerStateFile firstRecord(drives, state.path());
  FillerStateFile secondRecord(drives, ownRecords ? otherState.path() : state.path(),
                               FillerStateFile::Reach::kThroughLinks,
                               ownRecords ? std::vector<std::string>{state.path()} : std::vector<std::string>{});
  RecordingUi firstUi, secondUi;
  testing::FixedClock clock(1000);
  ByteSource source;
  FreeSpaceWipe firstGo(first, firstUi, clock, source, nullptr, &firstRecord);
  ByteSource secondSource;
  FreeSpaceWipe secondGo(second, secondUi, clock, secondSource, nullptr, &secondRecord);

  std::set<std::string> firstsBefore, firstsAfter;
  struct stat before {
  }, after{};
  std::set<std::string> secondsOwn;
  int secondsWrites = 0;
  secondHooks.beforeWrite = [&](int n) {
    secondsWrites = n;
    if (n == 1) secondsOwn = Fillers(d.path());
  };
  firstHooks.beforeWrite = [&](int n) {
    if (n != 40) return;
    firstsBefore = Fillers(d.path());
    ASSERT_EQ(::stat((d.path() + "/unused1.tmp").c_str(), &before), 0);
    secondGo.WipeFreeSpace('d');
    firstsAfter = Fillers(d.path());
    ASSERT_EQ(::stat((d.path() + "/unused1.tmp").c_str(), &after), 0);
  };

  firstGo.WipeFreeSpace('d');

  EXPECT_EQ(firstsBefore, std::set<std::string>{"unused1.tmp"}) << "the first Go was writing its first filler";
  EXPECT_GT(secondsWrites, 0) << "the second Go wrote fillers of its own";
  EXPECT_EQ(secondsOwn, (std::set<std::string>{"unused1.tmp", "unused2.tmp"}));
  EXPECT_EQ(firstsAfter, firstsBefore) << "the second Go deleted the first one's filler";
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size) << "the second Go truncated the first one's filler";
  EXPECT_EQ(secondUi.status, "done.");
  EXPECT_EQ(firstUi.status, "done.");
  EXPECT_TRUE(Fillers(d.path()).empty());
  EXPECT_EQ(ReadFile(firstRecord.RecordPath()), "");
  EXPECT_EQ(ReadFile(secondRecord.RecordPath()), "");
}

INSTANTIATE_TEST_SUITE_P(Records, FillerRunsOnOneDrive, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "EachItsOwnRecord" : "OneRecord";
                         });

// A child process records a filler and is killed with SIGKILL, while this
// process's run holds a filler of its own: the next start deletes the
// killed run's and leaves the live one's.
TEST(FillerRuns, AKilledRunsFillersAreReclaimedAndALiveRunsAreNot) {
  TempDir drive, state;
  const DriveMap drives({{'D', drive.path()}});
  WriteFile(drive / "unused1.tmp", "live");
  WriteFile(drive / "unused7.tmp", "killed");
  FillerStateFile live(drives, state.path());
  Record(live, "D:\\unused1.tmp", drive / "unused1.tmp");

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    FillerStateFile killed(drives, state.path());
    const int fd = ::open((drive / "unused7.tmp").c_str(), O_RDWR);
    killed.Add("D:\\unused7.tmp", fd);
    const char done = 'r';
    if (::write(ready[1], &done, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1) << "the child did not record its filler";
  ::close(ready[0]);
  // The child's run is under way: a start leaves its filler too.
  {
    FillerStateFile start(drives, state.path());
    EXPECT_EQ(start.Reclaim(), std::error_code());
  }
  EXPECT_TRUE(Exists(drive / "unused7.tmp"));
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  FillerStateFile start(drives, state.path());
  EXPECT_EQ(start.Reclaim(), std::error_code());

  EXPECT_FALSE(Exists(drive / "unused7.tmp")) << "the killed run's filler is left";
  EXPECT_EQ(ReadFile(drive / "unused1.tmp"), "live");
  const std::string record = ReadFile(start.RecordPath());
  EXPECT_NE(record.find(drive / "unused1.tmp"), std::string::npos) << record;
  EXPECT_EQ(record.find(drive / "unused7.tmp"), std::string::npos) << record;
  // Only the live run's lock file is left beside the record.
  EXPECT_EQ(Names(state.path()), (std::set<std::string>{"fillers", "fillers.lock", "run-" + live.RunId() + ".lock"}));
}

// An earlier process with this process's id, killed: its lock file is still
// there, held by none. A new run here gets an id of its own, and the
// earlier run's filler is reclaimed while the new run's stays; an entry
// written before entries named their run counts as ended too.
TEST(FillerRuns, AReusedProcessIdTakesOverNoEarlierRun) {
  TempDir drive, state;
  const DriveMap drives({{'D', drive.path()}});
  WriteFile(drive / "unused1.tmp", "earlier");
  WriteFile(drive / "unused2.tmp", "older still");
  WriteFile(drive / "unused3.tmp", "new run's");
  struct stat earlier, older;
  ASSERT_EQ(::stat((drive / "unused1.tmp").c_str(), &earlier), 0);
  ASSERT_EQ(::stat((drive / "unused2.tmp").c_str(), &older), 0);
  const std::string earlierRun = std::to_string(::getpid()) + "-0";
  WriteFile(state / ("run-" + earlierRun + ".lock"), "");
  WriteFile(state / "fillers", std::to_string(earlier.st_dev) + " " + std::to_string(earlier.st_ino) + " " +
                                   earlierRun + " " + (drive / "unused1.tmp") + "\n" + std::to_string(older.st_dev) +
                                   " " + std::to_string(older.st_ino) + " " + (drive / "unused2.tmp") + "\n");

  FillerStateFile now(drives, state.path());
  Record(now, "D:\\unused3.tmp", drive / "unused3.tmp");
  EXPECT_NE(now.RunId(), earlierRun);

  FillerStateFile start(drives, state.path());
  EXPECT_EQ(start.Reclaim(), std::error_code());
  EXPECT_FALSE(Exists(drive / "unused1.tmp"));
  EXPECT_FALSE(Exists(drive / "unused2.tmp"));
  EXPECT_EQ(ReadFile(drive / "unused3.tmp"), "new run's");
  EXPECT_FALSE(Exists(state / ("run-" + earlierRun + ".lock")));
}

// A filler's directory swapped for a link to where the filler now lies: the
// user's own record follows it there (the very file, by its identity); a
// record kept by root for a user's directory reaches no filler through a
// link, and leaves the file and whatever the link leads to alone.
TEST(FillerRuns, ARecordKeptForAnotherUsersDirectoriesFollowsNoLink) {
  for (const auto reach : {FillerStateFile::Reach::kThroughLinks, FillerStateFile::Reach::kWithoutLinks}) {
    const bool followed = reach == FillerStateFile::Reach::kThroughLinks;
    TempDir top, state;
    const std::string drive = top / "drive";
    const std::string moved = top / "moved";
    std::filesystem::create_directory(drive);
    const DriveMap drives({{'D', drive}});
    WriteFile(drive + "/unused1.tmp", "an ended run's");
    {
      // A run that ends without deleting its filler.
      FillerStateFile ended(drives, state.path(), reach);
      Record(ended, "D:\\unused1.tmp", drive + "/unused1.tmp");
    }
    std::filesystem::rename(drive, moved);
    std::filesystem::create_directory_symlink(moved, drive);

    FillerStateFile start(drives, state.path(), reach);
    EXPECT_EQ(start.Reclaim(), std::error_code()) << followed;
    EXPECT_EQ(Exists(moved + "/unused1.tmp"), !followed) << followed;
    EXPECT_EQ(ReadFile(start.RecordPath()), "") << "dropped from the record either way; " << followed;
  }
}

// Two processes add entries at the same time: none is lost.
TEST(FillerRuns, ConcurrentAdditionsAllReachTheRecord) {
  TempDir drive, state;
  const DriveMap drives({{'D', drive.path()}});
  constexpr int kPerProcess = 30;
  for (int i = 0; i < 2 * kPerProcess; ++i) WriteFile(drive / ("unused" + std::to_string(i + 1) + ".tmp"), "f");
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(go[1]);
      char start;
      if (::read(go[0], &start, 1) != 0) ::_exit(3);  // both start when the pipe closes
      FillerStateFile record(drives, state.path());
      for (int i = p * kPerProcess; i < (p + 1) * kPerProcess; ++i) {
        const std::string name = "unused" + std::to_string(i + 1) + ".tmp";
        const int fd = ::open((drive / name).c_str(), O_RDWR);
        if (fd < 0) ::_exit(4);
        record.Add("D:\\" + name, fd);
        ::close(fd);
      }
      ::_exit(0);  // killed in effect: the record object is not destroyed
    }
    children.push_back(child);
  }
  ::close(go[0]);
  ::close(go[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const std::string record = ReadFile(state / "fillers");
  for (int i = 0; i < 2 * kPerProcess; ++i) {
    const std::string host = drive / ("unused" + std::to_string(i + 1) + ".tmp");
    EXPECT_NE(record.find(host + "\n"), std::string::npos) << host;
  }
  FillerStateFile start(drives, state.path());
  EXPECT_EQ(start.Reclaim(), std::error_code());
  EXPECT_TRUE(Fillers(drive.path()).empty());
}

}  // namespace
}  // namespace kw
