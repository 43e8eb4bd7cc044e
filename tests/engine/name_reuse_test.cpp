// The free-space wipe's last steps on a scripted drive: the reuse of the
// space that held names of deleted files (entries of its own, recorded before
// anything is done with them, their attributes rewritten and committed until
// the drive's log has been written over), then the trim of the free blocks,
// then "done."; a stop or an error on the way skips the rest.

#include "engine/name_reuse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "common/fixed_clock.h"
#include "common/recording_ui.h"
#include "common/scripted_files.h"
#include "engine/free_space_wipe.h"
#include "engine/stop_flag.h"
#include "platform/filler_record.h"
#include "platform/io_error.h"

namespace kw {
namespace {

using testing::Call;
using testing::Fault;
using testing::RecordingUi;
using testing::ScriptedFiles;

// Records into the scripted drive's steps, so that the order shows.
class StepRecord final : public FillerRecord {
 public:
  explicit StepRecord(ScriptedFiles& files) : files_(files) {}
  void Add(const std::string& path, FileHandle) override {
    files_.steps.push_back("record " + path);
    // The filler files are recorded too; here only the names phase's entries count.
    if (!path.ends_with(".tmp")) recorded.push_back(path);
  }
  std::error_code Reclaim() override {
    files_.steps.push_back("reclaim");
    return {};
  }
  bool HeldElsewhere(const std::string&) override { return false; }
  std::vector<std::string> recorded;

 private:
  ScriptedFiles& files_;
};

// An ext4-like drive: a journal of 1 MiB that grows by 640 KiB per commit
// (a round of 192 attributes of 3 KiB, each in a block of 4 KiB of its own).
MetadataSpace Ext4Like() {
  MetadataSpace space;
  space.kind = MetadataSpace::Kind::kExt4;
  space.nameMax = 40;
  space.rootDirectoryBytes = 8192;
  space.rootDirectoryFreeBytes = 4096;
  space.logBytes = 1 << 20;
  space.logSizeRead = true;
  space.attributeBytes = 3072;
  return space;
}

struct Harness {
  Harness() {
    files.freeBytes = 10'000'000;
    files.metadata = Ext4Like();
    files.logBytesPerCommit = 640 << 10;
  }
  ScriptedFiles files;
  RecordingUi ui;
  testing::FixedClock clock{1000};
  StopFlag stop;
  StepRecord record{files};
  ByteSource source;
  FreeSpaceWipe wipe{files, ui, clock, source, &stop, &record};
};

std::size_t IndexOf(const std::vector<std::string>& steps, const std::string& step) {
  return static_cast<std::size_t>(std::find(steps.begin(), steps.end(), step) - steps.begin());
}

std::size_t CountStarting(const std::vector<std::string>& steps, const std::string& prefix) {
  return static_cast<std::size_t>(
      std::count_if(steps.begin(), steps.end(), [&](const std::string& s) { return s.starts_with(prefix); }));
}

TEST(NameReuseOrder, FillCleanUpNamesTrimThenDone) {
  Harness h;
  std::string statusAtTrim;
  std::size_t eventsAtTrim = 0;
  h.files.onStep = [&](const std::string& step) {
    if (step == "trim") {
      statusAtTrim = h.ui.status;
      eventsAtTrim = h.ui.events.size();
    }
  };
  h.wipe.WipeFreeSpace('d');

  const auto& steps = h.files.steps;
  const std::size_t fillerDeleted = IndexOf(steps, "delete d:\\unused1.tmp");
  const std::string first = NameReuse::EntryPath('d', 1, 40);
  ASSERT_LT(fillerDeleted, steps.size());
  EXPECT_LT(fillerDeleted, IndexOf(steps, "create new " + first)) << "the fillers go first";
  // Recorded before its attribute, the first thing done with it.
  EXPECT_EQ(IndexOf(steps, "record " + first), IndexOf(steps, "create new " + first) + 1);
  EXPECT_EQ(IndexOf(steps, "attribute 0"), IndexOf(steps, "record " + first) + 1);
  EXPECT_EQ(steps.back(), "trim") << "the trim comes last, once";
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps[steps.size() - 2], "commit") << "after the release of the entries' blocks is committed";
  EXPECT_EQ(CountStarting(steps, "trim"), 1u);
  EXPECT_LT(IndexOf(steps, "delete " + first), IndexOf(steps, "trim"));
  EXPECT_EQ(h.files.trimmedDrives, std::vector<int>{4});

  // 4096 bytes of room in the root directory hold 85 names of 40 bytes (48
  // bytes each), then 192 short-named entries for the rounds (of the 204 that
  // would fit); each was recorded and is gone again.
  EXPECT_EQ(h.record.recorded.size(), 277u);
  EXPECT_EQ(CountStarting(steps, "create new "), 277u);
  EXPECT_TRUE(h.files.files.empty());
  EXPECT_FALSE(h.files.AnyOpen());
  // Rounds of 192 attributes until the journal has grown by 1.25 MiB at
  // 640 KiB a commit: two.
  EXPECT_EQ(CountStarting(steps, "attribute 0"), 277u + 2u * 192u);
  EXPECT_GE(h.files.logWritten - 3 * (640 << 10), static_cast<std::int64_t>(1.25 * (1 << 20)));

  // The status line kept its last progress text until "done.", which follows the trim.
  EXPECT_TRUE(statusAtTrim.starts_with("Wiping unused space...")) << statusAtTrim;
  EXPECT_TRUE(h.ui.DoneShown());
  EXPECT_EQ(h.ui.events.size(), eventsAtTrim + 2) << "default cursor, then \"done.\"";
  EXPECT_EQ(h.ui.messages, std::vector<std::string>{"Cleanup temp file"});
  EXPECT_EQ(h.ui.Cursors(), "BDDBD");
}

// Where the drive does not tell what its log has written, the rounds are
// planned from its size alone; where it accumulates attributes (btrfs), each
// round adds a new one, until the free metadata space is covered.
struct RoundsCase {
  const char* name;
  std::int64_t perCommit;  // what the log grows by per commit; 0: not told
  bool accumulate;
  std::int64_t logBytes;
  std::int64_t metadataFree;
  std::size_t rounds;
  int lastIndex;
};

void PrintTo(const RoundsCase& c, std::ostream* os) { *os << c.name; }

class NameReuseRounds : public ::testing::TestWithParam<RoundsCase> {};

TEST_P(NameReuseRounds, AsManyAsTheSpaceReadAsks) {
  const RoundsCase& c = GetParam();
  Harness h;
  h.files.metadata->logBytes = c.logBytes;
  h.files.metadata->metadataFreeBytes = c.metadataFree;
  h.files.metadata->attributesAccumulate = c.accumulate;
  h.files.logBytesPerCommit = c.perCommit;
  int lastIndex = -1;
  std::size_t rewrites = 0;
  h.files.onStep = [&](const std::string& step) {
    if (!step.starts_with("attribute ")) return;
    lastIndex = std::max(lastIndex, std::stoi(step.substr(10)));
    ++rewrites;
  };
  h.wipe.WipeFreeSpace('d');
  EXPECT_EQ(rewrites, 277u + c.rounds * 192u);
  EXPECT_EQ(lastIndex, c.lastIndex);
  EXPECT_TRUE(h.files.files.empty());
  EXPECT_TRUE(h.ui.DoneShown());
}

INSTANTIATE_TEST_SUITE_P(Cases, NameReuseRounds,
                         ::testing::Values(
                             // ceil(1.25 MiB / (192 x 3072)) = 3
                             RoundsCase{"journal1MiBNotTold", 0, false, 1 << 20, 0, 3, 0},
                             // ceil(1.25 x 8 MiB / 640 KiB) = 16 commits after the first
                             RoundsCase{"journal8MiBTold", 640 << 10, false, 8 << 20, 0, 16, 0},
                             // A log that grows less than the bytes written: bounded by
                             // ceil(2 x 1.25 x 8 MiB / (192 x 3072)) + 1 = 37 rounds.
                             RoundsCase{"journalGrowingSlowly", 100 << 10, false, 8 << 20, 0, 37, 0},
                             // ceil(1.25 x 4 MiB / (192 x 3072)) = 9 new attributes, numbered 1 to 9
                             RoundsCase{"metadata4MiBAccumulated", 640 << 10, true, 0, 4 << 20, 9, 9},
                             RoundsCase{"nothingToCycle", 640 << 10, false, 0, 0, 0, 0}),
                         [](const ::testing::TestParamInfo<RoundsCase>& info) {
                           return std::string(info.param.name);
                         });

// How many entries of each kind: a directory that keeps every block it grew
// by gets only what fits its room; one that gives blocks back gets one entry
// for every free inode slot too, and always the full set for the rounds.
struct RoomCase {
  const char* name;
  std::int64_t room;
  bool shrinks;
  std::int64_t freeSlots;
  std::size_t longNames;
  std::size_t shortNames;
};

void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.name; }

class NameReuseRoom : public ::testing::TestWithParam<RoomCase> {};

TEST_P(NameReuseRoom, EntriesFitWhatTheDirectoryHas) {
  const RoomCase& c = GetParam();
  Harness h;
  h.files.metadata->rootDirectoryFreeBytes = c.room;
  h.files.metadata->directoryShrinks = c.shrinks;
  h.files.metadata->freeInodeSlots = c.freeSlots;
  h.wipe.WipeFreeSpace('d');
  std::size_t longNames = 0, shortNames = 0;
  for (const std::string& path : h.record.recorded) {
    EXPECT_TRUE(path.starts_with("d:\\unused")) << path;
    if (path.size() == 3 + 40) {
      ++longNames;
    } else {
      ++shortNames;
      EXPECT_EQ(path.size(), 3u + 12u) << path;
    }
  }
  EXPECT_EQ(longNames, c.longNames);
  EXPECT_EQ(shortNames, c.shortNames);
  EXPECT_TRUE(h.files.files.empty());
  EXPECT_TRUE(h.ui.DoneShown());
}

INSTANTIATE_TEST_SUITE_P(Cases, NameReuseRoom,
                         ::testing::Values(RoomCase{"noRoomKeptBlocks", 0, false, 0, 0, 8},
                                           // 1000 bytes: 20 names of 40 bytes (48 each), 50 short ones (20 each)
                                           RoomCase{"roomForFiftyShort", 1000, false, 0, 20, 50},
                                           RoomCase{"bigRoomKeptBlocks", 1 << 20, false, 0, 512, 192},
                                           // 61 free slots and 8 more, at least as many as the rounds take
                                           RoomCase{"freeSlotsShrinking", 0, true, 61, 192, 192},
                                           RoomCase{"manySlotsShrinking", 0, true, 300, 308, 192}),
                         [](const ::testing::TestParamInfo<RoomCase>& info) { return std::string(info.param.name); });

TEST(NameReuseOrder, ADriveThatTellsNothingOfItsMetadataIsOnlyTrimmed) {
  Harness h;
  h.files.metadata.reset();
  h.wipe.WipeFreeSpace('d');
  EXPECT_EQ(CountStarting(h.files.steps, "create new "), 0u);
  EXPECT_EQ(h.files.steps.back(), "trim");
  EXPECT_TRUE(h.ui.DoneShown());
}

TEST(NameReuseOrder, ANameAlreadyThereIsPassedOverAndLeftAlone) {
  Harness h;
  const std::string taken = NameReuse::EntryPath('d', 1, 40);
  h.files.files[taken].size = 7;
  h.wipe.WipeFreeSpace('d');
  ASSERT_EQ(h.files.files.count(taken), 1u);
  EXPECT_EQ(h.files.files[taken].size, 7);
  EXPECT_EQ(h.files.Paths(), std::vector<std::string>{taken});
  EXPECT_EQ(std::count(h.record.recorded.begin(), h.record.recorded.end(), taken), 0);
  EXPECT_EQ(h.record.recorded.size(), 277u);
  EXPECT_TRUE(h.ui.DoneShown());
}

// No inode left, or no room for the attributes: what was made still serves,
// and the wipe ends as usual.
struct FullCase {
  const char* name;
  Fault fault;
  std::size_t entries;
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

class NameReuseFull : public ::testing::TestWithParam<FullCase> {};

TEST_P(NameReuseFull, EndsAsUsual) {
  Harness h;
  h.files.faults.push_back(GetParam().fault);
  h.wipe.WipeFreeSpace('d');
  EXPECT_EQ(h.record.recorded.size(), GetParam().entries);
  EXPECT_TRUE(h.files.files.empty());
  EXPECT_EQ(h.files.steps.back(), "trim");
  EXPECT_TRUE(h.ui.DoneShown());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameReuseFull,
    ::testing::Values(FullCase{"noInodeAfterTen", {Call::kCreateNew, 11, ENOSPC, 1000}, 10},
                      FullCase{"attributesRefused", {Call::kAttribute, 1, ENOTSUP, 100000}, 277},
                      FullCase{"metadataFullInTheRounds", {Call::kAttribute, 400, ENOSPC, 100000}, 277},
                      // The second commit of the names phase (the first of the run is the free space's).
                      FullCase{"commitOnAFullDrive", {Call::kCommit, 3, ENOSPC, 3}, 277}),
    [](const ::testing::TestParamInfo<FullCase>& info) { return std::string(info.param.name); });

// A stop at a step of the names phase, or an I/O error there: the entries
// made so far are deleted, the record reclaimed, and neither the trim nor
// "done." follows.
struct EndCase {
  const char* name;
  const char* at;  // the step at which it comes
  int nth;
  bool stop;  // else an I/O error at that step
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class NameReuseEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(NameReuseEnd, LeavesNothingOfItsOwnAndSkipsTheTrim) {
  const EndCase& c = GetParam();
  Harness h;
  int seen = 0;
  bool underWay = false;
  h.files.onStep = [&](const std::string& step) {
    if (!step.starts_with(c.at) || ++seen != c.nth) return;
    underWay = !h.files.files.empty();
    if (c.stop) h.stop.Request();
  };
  if (!c.stop) {
    const Call call = std::string(c.at) == "commit" ? Call::kCommit : Call::kAttribute;
    // Counted over the whole run: the fillers make no such call.
    h.files.faults.push_back({call, c.nth, EIO});
  }
  if (c.stop) {
    EXPECT_THROW(h.wipe.WipeFreeSpace('d'), Stopped);
  } else {
    EXPECT_THROW(h.wipe.WipeFreeSpace('d'), IoError);
  }
  if (c.stop) {
    EXPECT_TRUE(underWay) << "the phase was under way when the stop came";
  }
  EXPECT_TRUE(h.files.files.empty()) << h.files.Paths().front();
  EXPECT_FALSE(h.files.AnyOpen());
  EXPECT_EQ(CountStarting(h.files.steps, "trim"), 0u);
  EXPECT_EQ(h.files.steps.back(), "reclaim");
  EXPECT_FALSE(h.ui.DoneShown());
  EXPECT_NE(h.ui.status, "done.");
}

INSTANTIATE_TEST_SUITE_P(Cases, NameReuseEnd,
                         ::testing::Values(EndCase{"stopWhileMaking", "create new ", 30, true},
                                           EndCase{"stopInTheRounds", "attribute", 400, true},
                                           // The first commit is the free space's, before the fillers.
                                           EndCase{"stopAtACommit", "commit", 4, true},
                                           EndCase{"errorInTheRounds", "attribute", 400, false},
                                           EndCase{"errorAtACommit", "commit", 4, false}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST(NameReuseEnd, AFailedTrimIsAnErrorAndNoDone) {
  Harness h;
  h.files.faults.push_back({Call::kTrim, 1, EIO});
  EXPECT_THROW(h.wipe.WipeFreeSpace('d'), IoError);
  EXPECT_TRUE(h.files.files.empty());
  EXPECT_FALSE(h.ui.DoneShown());
}

TEST(NameReuseEnd, AnErrorWhileFillingSkipsNamesAndTrim) {
  Harness h;
  h.files.faults.push_back({Call::kWrite, 5, EIO});
  EXPECT_THROW(h.wipe.WipeFreeSpace('d'), IoError);
  EXPECT_EQ(CountStarting(h.files.steps, "create new "), 0u);
  EXPECT_EQ(CountStarting(h.files.steps, "trim"), 0u);
  EXPECT_TRUE(h.files.files.empty());
}

TEST(NameReuseEnd, AStopWhileFillingSkipsNamesAndTrim) {
  Harness h;
  h.files.faults.clear();
  int writes = 0;
  // The scripted layer has no write hook of its own: the stop is asked at the
  // first filler's reopening, before any block. Before it the drive commits
  // what was deleted, to read its free space; that writes nothing of the wipe.
  h.files.onStep = [&](const std::string& step) {
    if (step != "commit") ++writes;
  };
  h.stop.Request();
  EXPECT_THROW(h.wipe.WipeFreeSpace('d'), Stopped);
  EXPECT_EQ(writes, 0);
  EXPECT_TRUE(h.files.steps.empty() || CountStarting(h.files.steps, "trim") == 0u);
  EXPECT_TRUE(h.files.files.empty());
}

TEST(NameReuseEntryPath, LongNamesBeginWithUnused) {
  EXPECT_EQ(NameReuse::EntryPath('d', 12, 16), "d:\\unused12-zzzzzzz");
  EXPECT_EQ(NameReuse::EntryPath('d', 12, 255).size(), 3u + 255u);
  EXPECT_THROW(NameReuse::EntryPath('\0', 1, 255), IoError);
}

}  // namespace
}  // namespace kw
