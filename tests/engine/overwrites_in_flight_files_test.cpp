// The real overwrite of several files at once through the scripted file
// layer: each file's passes in order, each synced before the next, and the
// fault table of the overwrite injected in the second of three files under
// way.

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/fixed_clock.h"
#include "common/fixtures.h"
#include "common/recording_ui.h"
#include "common/scripted_files.h"
#include "engine/byte_source.h"
#include "engine/overwrites_in_flight.h"
#include "engine/stop_flag.h"
#include "engine/wipe1.h"
#include "faults/overwrite_faults.h"
#include "platform/drive_map.h"
#include "platform/host_file_system.h"
#include "platform/io_error.h"
#include "process/threads.h"

namespace kw {
namespace {

using testing::Call;
using testing::ScriptedFiles;
using Strings = std::vector<std::string>;

const std::string kFirst = "C:\\e.txt";
const std::string kSecond = "C:\\f.txt";  // the name the fault table's texts give
const std::string kThird = "C:\\g.txt";

// The overwrite's log of one file with `blocks` blocks a pass, every pass
// written and synced.
Strings WholeOverwrite(int blocks, int passes = 9) {
  Strings log{"open"};
  for (int pass = 0; pass < passes; ++pass) {
    log.push_back("write x" + std::to_string(blocks));
    log.push_back("sync");
  }
  log.push_back("close");
  return log;
}

// Whether log is the start of the whole overwrite of a file of `blocks`
// blocks a pass, then its close: opened once, every pass written whole and
// synced before the next begins (the last one begun may be cut short).
::testing::AssertionResult OverwrittenInOrder(const Strings& log, int blocks) {
  const Strings whole = WholeOverwrite(blocks);
  if (log.empty()) return ::testing::AssertionSuccess();  // never opened
  if (log.back() != "close") return ::testing::AssertionFailure() << "not closed";
  if (log.size() > whole.size()) return ::testing::AssertionFailure() << "more calls than an overwrite makes";
  for (std::size_t i = 0; i + 1 < log.size(); ++i) {
    if (log[i] == whole[i]) continue;
    // Cut short in its pass: fewer blocks, no sync, then the close.
    const bool cut = log[i].starts_with("write x") && i + 2 == log.size() && std::stoi(log[i].substr(7)) < blocks;
    if (!cut) return ::testing::AssertionFailure() << "call " << i << " is " << log[i] << ", not " << whole[i];
  }
  return ::testing::AssertionSuccess();
}

int BlocksWritten(const Strings& log) {
  int blocks = 0;
  for (const auto& entry : log)
    if (entry.starts_with("write x")) blocks += std::stoi(entry.substr(7));
  return blocks;
}

struct WalkOutcome {
  std::vector<bool> notReached;
  std::string error;  // what the walk raised; empty for none
};

// The walk: each file opened and checked on this thread, in walk order, and
// handed over; the stale name appears just before the second file's turn.
WalkOutcome WalkThree(ScriptedFiles& files, testing::RecordingUi& ui, bool staleNameAtTheSecond) {
  testing::FixedClock clock;
  SystemThreads threads;
  StopFlag stop;
  WalkOutcome run;
  try {
    ByteSource source;  // copied once for each thread that runs files under way
    OverwritesInFlight inFlight(threads, stop, source, {1 << 20, 8, 8});
    Twipe wipe(files, ui, clock, source, &stop);
    wipe.Multiplier = 2;
    wipe.ShowBusy = true;
    for (const std::string& path : {kFirst, kSecond, kThird}) {
      if (path == kSecond && staleNameAtTheSecond) files.AddFile(Twipe::kStaleName, 5);
      wipe.FileName = path;
      if (auto overwrite = wipe.Prepare()) inFlight.Hand(std::move(overwrite));
    }
    for (const OverwriteOutcome& outcome : inFlight.Finish()) run.notReached.push_back(outcome.NotReached());
  } catch (const IoError& e) {
    run.error = e.what();
  }
  return run;
}

TEST(OverwritesInFlightFiles, EveryFilesPassesRunInOrderEachSyncedBeforeTheNext) {
  ScriptedFiles files;
  files.AddFile(kFirst, 100);
  files.AddFile(kSecond, 40000);
  files.AddFile(kThird, 70000);
  testing::RecordingUi ui;
  const WalkOutcome run = WalkThree(files, ui, false);
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.notReached, (std::vector<bool>{false, false, false}));
  EXPECT_EQ(files.LogOf(kFirst), WholeOverwrite(1));
  EXPECT_EQ(files.LogOf(kSecond), WholeOverwrite(2));
  EXPECT_EQ(files.LogOf(kThird), WholeOverwrite(3));
  EXPECT_TRUE(files.closedUnsynced.empty());
  EXPECT_FALSE(files.AnyOpen());
  EXPECT_EQ(files.outOfRangeBlocks, 0);
  EXPECT_TRUE(ui.messages.empty());
}

TEST(OverwritesInFlightFiles, WhereTheBytesLieIsAskedOnlyOfFilesOnADevice) {
  for (const bool inMemory : {false, true}) {
    ScriptedFiles files;
    files.heldInMemory = inMemory;
    files.AddFile(kFirst, 100);
    files.AddFile(kSecond, 40000);
    files.AddFile(kThird, 70000);
    testing::RecordingUi ui;
    const WalkOutcome run = WalkThree(files, ui, false);
    EXPECT_EQ(run.error, "") << inMemory;
    // Before the passes of each of the three files (the scripted layer
    // keeps no map, so none is asked for after them).
    EXPECT_EQ(files.Locked([&] { return files.calls[Call::kExtentMap]; }), inMemory ? 0 : 3) << inMemory;
    EXPECT_EQ(files.LogOf(kThird), WholeOverwrite(3)) << inMemory;
    EXPECT_FALSE(files.AnyOpen()) << inMemory;
  }
}

TEST(OverwritesInFlightFiles, ANameThatLeadsToAnotherFileNowIsNotHandedOver) {
  ScriptedFiles files;
  files.AddFile(kSecond, 40000);
  testing::RecordingUi ui;
  testing::FixedClock clock;
  StopFlag stop;
  ByteSource source;  // unused by the files under way: each draws from its own
  Twipe wipe(files, ui, clock, source, &stop);
  wipe.Multiplier = 2;
  wipe.ShowBusy = true;
  wipe.FileName = kSecond;
  // Picked as another file in another directory (one that a link has
  // replaced since): what the name opens now is neither that file nor its
  // replacement by a save beside it.
  const FileId other{1, 9999};
  wipe.Picked = NameIdentity{other, other, {1, 2}};
  EXPECT_EQ(wipe.Prepare(), nullptr);
  EXPECT_EQ(ui.messages, Strings{"Cannot access C:\\f.txt"});
  EXPECT_EQ(files.LogOf(kSecond), (Strings{"open", "close"}));
  EXPECT_FALSE(files.AnyOpen());
}

TEST(OverwritesInFlightFiles, AFileHandedOverAfterAStopIsClosedUnwritten) {
  ScriptedFiles files;
  files.AddFile(kSecond, 40000);
  testing::RecordingUi ui;
  testing::FixedClock clock;
  SystemThreads threads;
  StopFlag stop;
  ByteSource source;
  OverwritesInFlight inFlight(threads, stop, source);
  Twipe wipe(files, ui, clock, source, &stop);
  wipe.Multiplier = 2;
  wipe.FileName = kSecond;
  auto overwrite = wipe.Prepare();
  ASSERT_NE(overwrite, nullptr);
  stop.Request();
  EXPECT_THROW(inFlight.Hand(std::move(overwrite)), Stopped);
  EXPECT_EQ(files.LogOf(kSecond), (Strings{"open", "close"}));
  EXPECT_FALSE(files.AnyOpen());
}

// The strace injection of the table as a fault of the second file (or, for
// deletions, of the stale name) alone: strace counts them on f.txt, the one
// file of its run.
std::vector<testing::Fault> AsFileFaults(const faults::OverwriteFault& c) {
  static const std::map<std::string, int> errors{
      {"EACCES", EACCES}, {"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EBUSY", EBUSY}};
  static const std::map<std::string, Call> calls{{"openat", Call::kOpen},
                                                 {"pwrite64", Call::kWrite},
                                                 {"fdatasync", Call::kSync},
                                                 {"close", Call::kClose},
                                                 {"unlink,unlinkat", Call::kDelete}};
  std::vector<testing::Fault> out;
  for (const auto& injection : c.injections) {
    // "error=EIO:when=7" or "when=1+".
    const std::string& how = injection.how;
    const auto colon = how.find(':');
    const std::string error = how.substr(6, colon - 6);
    const std::string when = how.substr(colon + 6);
    if (injection.syscalls == "ioctl") {
      // The extent map: a file system that cannot answer, whichever time.
      out.push_back({Call::kExtentMap, 1, EIO, testing::Fault::kEveryOneOn, kSecond});
      continue;
    }
    const Call call = calls.at(injection.syscalls);
    const testing::Fault fault{call, std::stoi(when), errors.at(error),
                               when.ends_with("+") ? testing::Fault::kEveryOneOn : 1,
                               call == Call::kDelete ? Twipe::kStaleName : kSecond};
    // strace's first close of f.txt is that of the descriptor that only
    // names it (O_PATH), which this layer has not: "every close" stays so.
    out.push_back(fault);
  }
  return out;
}

class OverwritesInFlightFaults : public ::testing::TestWithParam<faults::OverwriteFault> {};

TEST_P(OverwritesInFlightFaults, AFaultOfTheSecondFileUnderWay) {
  const faults::OverwriteFault& c = GetParam();
  ScriptedFiles files;
  for (const auto& path : {kFirst, kSecond, kThird}) files.AddFile(path, 40000);
  files.faults = AsFileFaults(c);
  testing::RecordingUi ui;
  const WalkOutcome run = WalkThree(files, ui, c.staleName);

  if (c.ioError) {
    EXPECT_EQ(run.error, c.error);
  } else {
    EXPECT_EQ(run.error, "");
    if (*c.error != '\0') {
      EXPECT_EQ(ui.messages, Strings{c.error});
    }
  }
  const int second = BlocksWritten(files.LogOf(kSecond));
  switch (c.afterwards) {
    case faults::Afterwards::kUntouched:
      EXPECT_EQ(second, 0);
      break;
    case faults::Afterwards::kPartly:
      EXPECT_GT(second, 0);
      break;
    case faults::Afterwards::kOverwritten:
      EXPECT_EQ(second, 18);
      break;
  }
  // Whatever the others had come to when the error ended them: passes in
  // order, each synced before the next, and closed.
  for (const auto& path : {kFirst, kSecond, kThird}) EXPECT_TRUE(OverwrittenInOrder(files.LogOf(path), 2)) << path;
  if (!c.ioError) {
    EXPECT_EQ(files.LogOf(kFirst), WholeOverwrite(2));
    EXPECT_EQ(files.LogOf(kThird), WholeOverwrite(2));
  }
  EXPECT_FALSE(files.AnyOpen());
}

INSTANTIATE_TEST_SUITE_P(Table, OverwritesInFlightFaults, ::testing::ValuesIn(faults::OverwriteFaults()),
                         [](const auto& info) { return std::string(info.param.name); });

// Each file under way writes from a source of its own, handed to it by the
// overwrite that prepared it and seeded as its passes begin: the same bytes
// as the file overwritten alone, however the files' blocks interleave. A
// source shared by the files under way would split one stream between them.
TEST(OverwritesInFlightFiles, EachFileUnderWayGetsTheBytesOfARunOfItsOwn) {
  testing::TempDir dir;
  HostFileSystem files(DriveMap({{'C', dir.path()}}));
  testing::RecordingUi ui;
  testing::FixedClock clock(86'399'999);
  StopFlag stop;
  ByteSource source;
  Twipe wipe(files, ui, clock, source, &stop);
  wipe.Multiplier = 8;  // 3 passes
  const std::string content(5 * 32768 + 100, 'x');
  const Strings names{"alone.bin", "a.bin", "b.bin", "c.bin"};
  for (const std::string& name : names) testing::WriteFile(dir.path() + "/" + name, content);
  wipe.FileName = "C:\\alone.bin";
  wipe.Execute();
  const std::string alone = testing::ReadFile(dir.path() + "/alone.bin");
  ASSERT_NE(alone, content);
  {
    SystemThreads threads;
    OverwritesInFlight inFlight(threads, stop, source, {1 << 30, 8, 8});
    for (std::size_t i = 1; i < names.size(); ++i) {
      wipe.FileName = "C:\\" + names[i];
      auto overwrite = wipe.Prepare();
      ASSERT_NE(overwrite, nullptr);
      inFlight.Hand(std::move(overwrite));
    }
    for (const OverwriteOutcome& outcome : inFlight.Finish()) EXPECT_FALSE(outcome.NotReached());
  }
  for (std::size_t i = 1; i < names.size(); ++i)
    EXPECT_TRUE(testing::ReadFile(dir.path() + "/" + names[i]) == alone) << names[i];
  EXPECT_TRUE(ui.messages.empty());
}

}  // namespace
}  // namespace kw
