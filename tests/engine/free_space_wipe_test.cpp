// The free-space wipe: its target, its filler plan, its status texts and
// cursors, full drives, I/O errors, links at the filler path, files that
// cannot be opened again, and runs on small real filesystems.

#include "engine/free_space_wipe.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/fixed_clock.h"
#include "common/recording_ui.h"
#include "common/scripted_files.h"
#include "engine/block_fill.h"
#include "engine/free_space_go.h"
#include "platform/drive_map.h"
#include "platform/file_system.h"
#include "platform/host_file_system.h"
#include "platform/io_error.h"

namespace {

namespace fs = std::filesystem;
using kw::ByteSource;
using kw::FreeSpaceWipe;

// Bytes per block; on the tmpfs runs the filler bytes seen at the message are checked to be a
// whole multiple of this.
constexpr std::int64_t kBlock = 32768;
// Blocks in every filler file but the last, per these tests: 61,036 × 32,768 = 2,000,027,648
// bytes. A sixth file is never needed for 10 GB free, since 4 full files plus 60,727 blocks reach
// the target.
constexpr std::int64_t kFullFillerBlocks = 61036;

// ---------------------------------------------------------------------------
// The user's side, recorded.

using kw::testing::RecordingUi;
using kw::testing::UiEvent;

// The seed of every run here.
constexpr std::uint32_t kMilliseconds = 43'210'987;

// The texts set with an immediate repaint that start like the progress text.
std::vector<std::string> ProgressTexts(const RecordingUi& ui) {
  // Only status texts that both start with the progress prefix and end in " M" are kept, so
  // "Wiping unused space..." without a count and "done." are left out.
  std::vector<std::string> out;
  for (const auto& e : ui.events)
    if (e.kind == UiEvent::kStatus && e.text.starts_with("Wiping unused space...") && e.text.ends_with(" M")) {
      // Checked while collecting: a progress text set without an immediate repaint fails the test
      // at the point it is found.
      EXPECT_TRUE(e.repaint) << e.text;
      out.push_back(e.text);
    }
  return out;
}

// Progress(9990) gives "Wiping unused space...9990 M", the last text of a 9,990,000,000-byte
// target.
std::string Progress(std::int64_t megabytes) { return "Wiping unused space..." + std::to_string(megabytes) + " M"; }

// "Wiping unused space...0 M" up to "...<last> M", each once.
std::vector<std::string> ProgressUpTo(std::int64_t last) {
  std::vector<std::string> out;
  // ProgressUpTo(0) gives the single "...0 M" text; a negative last gives an empty list.
  for (std::int64_t m = 0; m <= last; ++m) out.push_back(Progress(m));
  return out;
}

using kw::testing::Call;
using kw::testing::Fault;
using kw::testing::ScriptedFiles;

// The calls a filler file sees in a cycle that writes `blocks` blocks.
std::vector<std::string> FilledCycle(std::int64_t blocks) {
  // Each cycle creates the file, closes it, reopens it, closes it again, then recreates it and
  // writes; the "write xN" entry counts N block writes, and sync comes before the final close.
  return {"create", "close", "reopen", "close", "recreate", "write x" + std::to_string(blocks), "sync", "close"};
}

std::string Filler(int number) { return "d:\\unused" + std::to_string(number) + ".tmp"; }

struct Harness {
  // Every Harness starts the scripted files in this mode; the tests below rely on it.
  Harness() { files.onlyFreeSpaceCalls = true; }
  ScriptedFiles files;
  RecordingUi ui;
  // The clock is fixed at the shared seed, so two runs of the same case see the same time.
  kw::testing::FixedClock clock{kMilliseconds};
  ByteSource source;
  // Declared last on purpose: members are built in declaration order, so files, ui, clock and
  // source already exist when the wipe takes them.
  FreeSpaceWipe wipe{files, ui, clock, source};
};

// ---------------------------------------------------------------------------
// The target.

struct TargetCase {
  std::int64_t free;
  std::int64_t target;
};

// Found by googletest through argument-dependent lookup because it sits in the same namespace as
// TargetCase; it names the case in failure output.
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.free << " bytes free"; }

class FreeSpaceTarget : public testing::TestWithParam<TargetCase> {};

TEST_P(FreeSpaceTarget, LeavesOneThousandthOfTheFreeSpace) {
  Harness h;
  h.files.freeBytes = GetParam().free;
  // The drive is set directly as a string, without WipeFreeSpace, so only the probe step runs.
  h.wipe.WipeDrive = "c";
  h.wipe.ProbeFreeSpace();
  EXPECT_EQ(h.wipe.WipeTarget, GetParam().target);
  // The static TargetFor must agree with what the probe stored. Worked: 123,456,789 free gives
  // 123,333,332, one thousandth kept back; an unreadable -1 stays -1.
  EXPECT_EQ(FreeSpaceWipe::TargetFor(GetParam().free), GetParam().target);
  // Probing alone shows the busy cursor, then the default one.
  EXPECT_EQ(h.ui.Cursors(), "BD");
}

INSTANTIATE_TEST_SUITE_P(FreeBytes, FreeSpaceTarget,
                         testing::Values(TargetCase{10'000'000'000, 9'990'000'000},
                                         TargetCase{123'456'789, 123'333'332}, TargetCase{1'000'000, 999'000},
                                         TargetCase{0, 0}, TargetCase{-1, -1}));

struct DriveCase {
  char drive;
  int number;
};

// Printed as a number because '\0' has no visible character.
void PrintTo(const DriveCase& c, std::ostream* os) { *os << "drive char " << int(c.drive); }

class FreeSpaceProbe : public testing::TestWithParam<DriveCase> {};

TEST_P(FreeSpaceProbe, AsksTheDriveOfTheUpperCasedLetter) {
  Harness h;
  // assign(1, c) always makes a one-character string, so '\0' gives a string holding a NUL byte,
  // which the probe asks as drive 0.
  h.wipe.WipeDrive.assign(1, GetParam().drive);
  h.wipe.ProbeFreeSpace();
  EXPECT_EQ(h.files.askedDrive, GetParam().number);
}

INSTANTIATE_TEST_SUITE_P(Letters, FreeSpaceProbe,
                         testing::Values(DriveCase{'a', 1}, DriveCase{'c', 3}, DriveCase{'z', 26},
                                         DriveCase{'\0', 0}));

// ---------------------------------------------------------------------------
// The plan of a whole wipe.

TEST(FreeSpacePlan, TenGigabytesFreeGiveFiveFillerFilesDeletedLastFirst) {
  Harness h;
  h.files.freeBytes = 10'000'000'000;
  std::vector<std::string> presentAtMessage;
  // The hook runs when "Cleanup temp file" is shown, so it captures which filler files exist
  // between writing and deleting.
  h.ui.onMessage = [&](const std::string&) { presentAtMessage = h.files.Paths(); };

  h.wipe.WipeFreeSpace('d');

  EXPECT_EQ(h.wipe.WipeDrive, "d");
  EXPECT_EQ(h.wipe.WipeTarget, 9'990'000'000);
  EXPECT_EQ(h.files.askedDrive, 4);
  // Worked: 4 × 61,036 + 60,727 = 304,871 blocks = 9,990,012,928 bytes, the first block count at
  // or past the 9,990,000,000 target; one block fewer falls short.
  const std::int64_t blocks[] = {kFullFillerBlocks, kFullFillerBlocks, kFullFillerBlocks, kFullFillerBlocks, 60727};
  for (int n = 1; n <= 5; ++n) {
    auto expected = FilledCycle(blocks[n - 1]);
    expected.push_back("delete");
    EXPECT_EQ(h.files.log[Filler(n)], expected) << Filler(n);
  }
  // Exactly five paths appear in the log, so no sixth filler name was tried.
  EXPECT_EQ(h.files.log.size(), 5u);
  EXPECT_EQ(presentAtMessage, (std::vector<std::string>{Filler(1), Filler(2), Filler(3), Filler(4), Filler(5)}));
  // Deletion runs in reverse order of creation, the last filler first.
  EXPECT_EQ(h.files.deleted, (std::vector<std::string>{Filler(5), Filler(4), Filler(3), Filler(2), Filler(1)}));
  EXPECT_TRUE(h.files.files.empty());
  EXPECT_FALSE(h.files.AnyOpen());
  EXPECT_TRUE(h.files.closedUnsynced.empty());

  const auto progress = ProgressTexts(h.ui);
  EXPECT_EQ(progress.front(), "Wiping unused space...0 M");
  EXPECT_EQ(progress.back(), "Wiping unused space...9990 M");
  EXPECT_EQ(progress, ProgressUpTo(9990));
  // One status more than the progress texts: the final "done.".
  EXPECT_EQ(h.ui.Statuses().size(), progress.size() + 1);
  EXPECT_TRUE(h.ui.DoneShown());
  // Probing busy, writing under the default cursor, deleting busy.
  EXPECT_EQ(h.ui.Cursors(), "BDDBD");
  EXPECT_EQ(h.ui.messages, std::vector<std::string>{"Cleanup temp file"});
  EXPECT_TRUE(h.wipe.FillerList.empty());

  EXPECT_EQ(h.files.outOfRangeBlocks, 0);
  EXPECT_EQ(h.files.repeatedBlocks, 0) << "every block is filled afresh";
}

TEST(FreeSpacePlan, MessageComesBetweenWritingAndDeleting) {
  Harness h;
  h.files.freeBytes = 10'000'000;
  h.wipe.WipeFreeSpace('d');
  // The events after the last progress text: default cursor, the message,
  // busy cursor, (deleting), default cursor, "done." without a repaint.
  auto last = std::find_if(h.ui.events.rbegin(), h.ui.events.rend(),
                           [](const UiEvent& e) { return e.kind == UiEvent::kStatus && e.text.ends_with(" M"); });
  ASSERT_NE(last, h.ui.events.rend());
  // A reverse iterator's base() points one past the found element, so tail begins right after the
  // last progress text.
  std::vector<UiEvent> tail(last.base(), h.ui.events.end());
  // Exactly five events: default cursor, message, busy cursor, default cursor, "done.".
  ASSERT_EQ(tail.size(), 5u);
  EXPECT_EQ(tail[0].kind, UiEvent::kDefault);
  EXPECT_EQ(tail[1].kind, UiEvent::kMessage);
  EXPECT_EQ(tail[1].text, "Cleanup temp file");
  EXPECT_EQ(tail[2].kind, UiEvent::kBusy);
  EXPECT_EQ(tail[3].kind, UiEvent::kDefault);
  EXPECT_EQ(tail[4].kind, UiEvent::kStatus);
  EXPECT_EQ(tail[4].text, "done.");
  // "done." is the only status here set without an immediate repaint.
  EXPECT_FALSE(tail[4].repaint);
}

struct SmallCase {
  std::optional<std::int64_t> free;  // none: the free space cannot be read
  std::int64_t blocks;               // all in filler file 1
  std::int64_t lastMegabyte;
};

void PrintTo(const SmallCase& c, std::ostream* os) {
  if (c.free) *os << *c.free << " bytes free";
  else *os << "free space unreadable";
}

class FreeSpaceSmallTarget : public testing::TestWithParam<SmallCase> {};

TEST_P(FreeSpaceSmallTarget, WritesAtLeastThirtyOneBlocksIntoTheFirstFile) {
  Harness h;
  // An empty optional stands for a free space that cannot be read.
  h.files.freeBytes = GetParam().free;
  h.wipe.WipeFreeSpace('d');
  auto expected = FilledCycle(GetParam().blocks);
  expected.push_back("delete");
  EXPECT_EQ(h.files.log[Filler(1)], expected);
  EXPECT_EQ(h.files.log.size(), 1u);
  EXPECT_EQ(ProgressTexts(h.ui), ProgressUpTo(GetParam().lastMegabyte));
  EXPECT_EQ(h.ui.messages, std::vector<std::string>{"Cleanup temp file"});
  EXPECT_TRUE(h.ui.DoneShown());
  EXPECT_TRUE(h.files.files.empty());
}

// Worked: 31 blocks are 1,015,808 bytes, shown last as 1 M, and are written even for 0 or
// unreadable free space. 10,000,000 free gives target 9,990,000 and 305 blocks = 9,994,240 bytes,
// 9 M; 123,456,789 gives 3,764 blocks = 123,338,752 bytes, 123 M.
INSTANTIATE_TEST_SUITE_P(FreeBytes, FreeSpaceSmallTarget,
                         testing::Values(SmallCase{0, 31, 1}, SmallCase{std::nullopt, 31, 1},
                                         SmallCase{1'000'000, 31, 1}, SmallCase{10'000'000, 305, 9},
                                         SmallCase{123'456'789, 3764, 123}));

TEST(FreeSpacePlan, KeepsTheLowerCaseLetterInEveryFillerPath) {
  Harness h;
  h.files.freeBytes = 2'100'000'000;
  h.wipe.WipeFreeSpace('q');
  // The letter is upper-cased for the probe, so 'q' asks drive 17, yet the filler paths keep "q:".
  EXPECT_EQ(h.files.askedDrive, 17);
  EXPECT_EQ(h.files.deleted, (std::vector<std::string>{"q:\\unused2.tmp", "q:\\unused1.tmp"}));
  EXPECT_EQ(h.files.closedBlocks["q:\\unused1.tmp"], kFullFillerBlocks);
  // Worked: the target is 2,097,900,000; the first file holds 2,000,027,648 bytes, leaving
  // 97,872,352, which needs 2,987 blocks rounded up.
  EXPECT_EQ(h.files.closedBlocks["q:\\unused2.tmp"], 2987);
}

TEST(FreeSpacePlan, LeftoverFillerFileIsReusedAndDeleted) {
  Harness h;
  h.files.freeBytes = 10'000'000;
  h.files.files[Filler(1)].size = 5'000'000;  // from a wipe that ended in an error
  h.wipe.WipeFreeSpace('d');
  // The old 5,000,000 bytes do not count toward the target: the reused file ends at 305 blocks, as
  // a fresh one would.
  EXPECT_EQ(h.files.closedBlocks[Filler(1)], 305);
  EXPECT_EQ(h.files.deleted, std::vector<std::string>{Filler(1)});
  EXPECT_TRUE(h.files.files.empty());
}

TEST(FreeSpacePlan, NoDriveSelectedEndsWithAnIoErrorAndWritesNothing) {
  Harness h;
  h.files.freeBytes = 10'000'000;
  try {
    // With no drive letter the first filler path cannot be made; the IoError carries ENOENT before
    // any file call.
    h.wipe.WipeFreeSpace('\0');
    FAIL() << "no IoError";
  } catch (const kw::IoError& error) {
    EXPECT_EQ(error.code(), ENOENT);
  }
  EXPECT_TRUE(h.files.log.empty());
  EXPECT_EQ(h.files.calls[Call::kWrite], 0);
  EXPECT_TRUE(h.wipe.FillerList.empty());
  EXPECT_TRUE(h.ui.messages.empty());
}

// ---------------------------------------------------------------------------
// Full drives and other errors.

struct ErrorCase {
  // Used as the test name by the instantiation below, so it must stay a valid googletest name.
  const char* name;
  std::int64_t free;
  std::vector<Fault> faults;
  int thrown;                                // 0: the wipe ends normally
  std::map<std::string, std::int64_t> kept;  // blocks in each filler file, for a normal end
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class FreeSpaceWriteError : public testing::TestWithParam<ErrorCase> {};

TEST_P(FreeSpaceWriteError, LeavesNoFillerFileBehind) {
  const ErrorCase& c = GetParam();
  Harness h;
  h.files.freeBytes = c.free;
  h.files.faults = c.faults;
  // Stays 0 when the wipe returns normally, matching the thrown field's meaning.
  int thrown = 0;
  try {
    h.wipe.WipeFreeSpace('d');
  } catch (const kw::IoError& error) {
    thrown = error.code();
  }
  EXPECT_EQ(thrown, c.thrown);
  EXPECT_TRUE(h.files.files.empty()) << "left: " << testing::PrintToString(h.files.Paths());
  EXPECT_FALSE(h.files.AnyOpen());
  EXPECT_TRUE(h.wipe.FillerList.empty());
  if (c.thrown == 0) {
    // An empty kept map means no filler file was ever closed after writing.
    EXPECT_EQ(h.files.closedBlocks, c.kept);
    EXPECT_TRUE(h.files.closedUnsynced.empty()) << "what was written reaches the disk";
    EXPECT_EQ(h.ui.messages, std::vector<std::string>{"Cleanup temp file"});
    EXPECT_TRUE(h.ui.DoneShown());
    EXPECT_EQ(h.ui.Cursors(), "BDDBD");
  } else {
    EXPECT_TRUE(h.ui.messages.empty());
    EXPECT_FALSE(h.ui.DoneShown());
    // The error came while writing, under the default cursor.
    EXPECT_EQ(h.ui.Cursors(), "BD");
  }
}

// Per these cases ENOSPC and EDQUOT, on writing, syncing, closing, creating or recreating, end the
// writing like a full drive and the wipe finishes normally; EIO and EACCES on creating reach the
// caller. Fault counts are per call kind, so close 3 is the close after filler 1 is written and
// write 100 failing keeps 99 blocks.
INSTANTIATE_TEST_SUITE_P(
    Faults, FreeSpaceWriteError,
    testing::Values(
        ErrorCase{"FullOnTheFirstWrite", 10'000'000, {{Call::kWrite, 1, ENOSPC}}, 0, {}},
        ErrorCase{"FullAfterSomeBlocks", 10'000'000, {{Call::kWrite, 100, ENOSPC}}, 0, {{Filler(1), 99}}},
        ErrorCase{"QuotaExhausted", 10'000'000, {{Call::kWrite, 100, EDQUOT}}, 0, {{Filler(1), 99}}},
        ErrorCase{"FullWhenSyncing", 10'000'000, {{Call::kSync, 1, ENOSPC}}, 0, {{Filler(1), 305}}},
        ErrorCase{"FullThenClosingFails",
                  10'000'000,
                  {{Call::kWrite, 100, ENOSPC}, {Call::kClose, 3, EIO}},
                  0,
                  {{Filler(1), 99}}},
        ErrorCase{"FullWhenClosing", 10'000'000, {{Call::kClose, 3, ENOSPC}}, 0, {{Filler(1), 305}}},
        ErrorCase{"FullBelowTheMinimumTotal", 500'000, {{Call::kWrite, 16, ENOSPC}}, 0, {{Filler(1), 15}}},
        ErrorCase{"FullInTheSecondFile",
                  10'000'000'000,
                  {{Call::kWrite, kFullFillerBlocks + 10, ENOSPC}},
                  0,
                  {{Filler(1), kFullFillerBlocks}, {Filler(2), 9}}},
        ErrorCase{"DeviceErrorOnTheFirstWrite", 10'000'000, {{Call::kWrite, 1, EIO}}, EIO, {}},
        ErrorCase{"DeviceErrorAfterSomeBlocks", 10'000'000, {{Call::kWrite, 100, EIO}}, EIO, {}},
        ErrorCase{
            "DeviceErrorInTheSecondFile", 10'000'000'000, {{Call::kWrite, kFullFillerBlocks + 10, EIO}}, EIO, {}},
        ErrorCase{"DeviceErrorWhenSyncing", 10'000'000, {{Call::kSync, 1, EIO}}, EIO, {}},
        ErrorCase{"FullThenDeviceErrorWhenSyncing",
                  10'000'000,
                  {{Call::kWrite, 100, ENOSPC}, {Call::kSync, 1, EIO}},
                  EIO,
                  {}},
        ErrorCase{"DeviceErrorClosingTheCreatedFile", 10'000'000, {{Call::kClose, 1, EIO}}, EIO, {}},
        ErrorCase{"DeviceErrorClosingTheReopenedFile", 10'000'000, {{Call::kClose, 2, EIO}}, EIO, {}},
        ErrorCase{"DeviceErrorClosingTheWrittenFile", 10'000'000, {{Call::kClose, 3, EIO}}, EIO, {}},
        // No room for one more file (no inode left, or the quota's) is a full drive too.
        ErrorCase{"NoRoomForTheFirstFile", 10'000'000, {{Call::kCreate, 1, ENOSPC}}, 0, {}},
        ErrorCase{"NoRoomForTheSecondFile",
                  10'000'000'000,
                  {{Call::kCreate, 2, ENOSPC}},
                  0,
                  {{Filler(1), kFullFillerBlocks}}},
        ErrorCase{"QuotaAllowsNoSecondFile",
                  10'000'000'000,
                  {{Call::kCreate, 2, EDQUOT}},
                  0,
                  {{Filler(1), kFullFillerBlocks}}},
        ErrorCase{"NoRoomWhenCreatingAgain", 10'000'000, {{Call::kRecreate, 1, ENOSPC}}, 0, {}},
        ErrorCase{"CreatingRefused", 10'000'000, {{Call::kCreate, 1, EACCES}}, EACCES, {}}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(FreeSpaceErrors, DeviceErrorDeletesEveryFillerFileBeforeItReachesTheCaller) {
  Harness h;
  h.files.freeBytes = 10'000'000'000;
  // The write that fails is the 7th block of filler file 3, after two full files.
  h.files.faults = {{Call::kWrite, 2 * kFullFillerBlocks + 7, EIO}};
  std::vector<std::string> presentWhenThrown;
  try {
    h.wipe.WipeFreeSpace('d');
  } catch (const kw::IoError& error) {
    EXPECT_EQ(error.code(), 5);
    // rfind with position 0 only matches at the start, so this checks that what() begins with "I/O
    // error 5".
    EXPECT_EQ(std::string(error.what()).rfind("I/O error 5", 0), 0u) << error.what();
    presentWhenThrown = h.files.Paths();
  }
  // Nothing remained when the exception arrived: all three fillers were deleted, newest first,
  // before it left the wipe.
  EXPECT_TRUE(presentWhenThrown.empty());
  EXPECT_EQ(h.files.deleted, (std::vector<std::string>{Filler(3), Filler(2), Filler(1)}));
}

TEST(FreeSpaceErrors, FillerFileThatWillNotGoDoesNotKeepTheOthers) {
  Harness h;
  h.files.freeBytes = 10'000'000'000;
  // The first deletion, of filler 2 since deletion goes newest first, fails with ENOENT.
  h.files.faults = {{Call::kWrite, kFullFillerBlocks + 10, EIO}, {Call::kDelete, 1, ENOENT}};
  try {
    h.wipe.WipeFreeSpace('d');
    FAIL() << "no IoError";
  } catch (const kw::IoError& error) {
    // The deletion error does not replace the write error that ended the run.
    EXPECT_EQ(error.code(), EIO) << "the error that ended the writing";
  }
  // Filler 2's deletion was attempted, as its log ends in "delete", but it is not listed as
  // deleted.
  EXPECT_EQ(h.files.log[Filler(2)].back(), "delete");
  EXPECT_EQ(h.files.deleted, std::vector<std::string>{Filler(1)});
  EXPECT_TRUE(h.wipe.FillerList.empty());
}

// A file the process may not open at a filler's name (another account's:
// root's filler beside an ordinary user's run) is neither reused nor an
// error: the wipe writes beside it, and leaves it.
TEST(FreeSpaceErrors, AFileThatMayNotBeOpenedAtAFillersNameIsWrittenBeside) {
  Harness h;
  h.files.freeBytes = 10'000'000;
  // operator[] default-constructs an entry, so a plain file stands at the first filler's path.
  h.files.files[Filler(1)];
  // Unlike CreatingRefused above, where EACCES with nothing at the path is thrown, EACCES over an
  // existing file makes the wipe move on to the next name.
  h.files.faults = {{Call::kCreate, 1, EACCES}};
  EXPECT_NO_THROW(h.wipe.WipeFreeSpace('d'));
  EXPECT_EQ(h.files.Paths(), std::vector<std::string>{Filler(1)});
  // Only filler 2 was written and deleted; the foreign file at filler 1 is left.
  EXPECT_EQ(h.files.deleted, std::vector<std::string>{Filler(2)});
}

TEST(FreeSpaceErrors, CreatingARefusedPathLeavesWhatStandsThere) {
  Harness h;
  h.files.freeBytes = 10'000'000;
  // Here the wipe throws instead of writing beside, and never calls delete on the path.
  h.files.files[Filler(1)].link = true;  // not a filler file: a link or a second name
  EXPECT_THROW(h.wipe.WipeFreeSpace('d'), kw::IoError);
  EXPECT_EQ(h.files.Paths(), std::vector<std::string>{Filler(1)});
  EXPECT_TRUE(h.files.deleted.empty());
  EXPECT_EQ(h.files.calls[Call::kDelete], 0);
  EXPECT_TRUE(h.wipe.FillerList.empty());
}

TEST(FreeSpaceErrors, FailedDeletionAtTheEndStillDeletesTheOthers) {
  Harness h;
  h.files.freeBytes = 2'100'000'000;              // two filler files
  // With two fillers the first deletion is of number 2, so the fault hits it.
  h.files.faults = {{Call::kDelete, 1, EACCES}};  // number 2, deleted first
  try {
    h.wipe.WipeFreeSpace('d');
    FAIL() << "no IoError";
  } catch (const kw::IoError& error) {
    EXPECT_EQ(error.code(), EACCES);
  }
  EXPECT_EQ(h.files.deleted, std::vector<std::string>{Filler(1)});
  // Here the name that could not be deleted stays in FillerList after the error.
  EXPECT_EQ(h.wipe.FillerList, std::vector<std::string>{Filler(2)});
  EXPECT_FALSE(h.ui.DoneShown());
  // The error came while deleting, under the busy cursor.
  EXPECT_EQ(h.ui.Cursors(), "BDDB");
}

// ---------------------------------------------------------------------------
// Filler files that cannot be opened again.

struct RetryCase {
  const char* name;
  Call call;  // kReopen or kRecreate
  int failures;
  std::int64_t free;
  bool givesUp;
  int tries;            // cycles on filler file 1
  std::int64_t blocks;  // written into filler file 1
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class FreeSpaceOpenAgain : public testing::TestWithParam<RetryCase> {};

TEST_P(FreeSpaceOpenAgain, TriesTheSamePathAFewTimes) {
  const RetryCase& c = GetParam();
  Harness h;
  h.files.freeBytes = c.free;
  // Starting at the first call of that kind, the call fails with EBUSY c.failures times in a row.
  h.files.faults = {{c.call, 1, EBUSY, c.failures}};
  h.wipe.WipeFreeSpace('d');

  std::vector<std::string> messages;
  if (c.givesUp) messages.push_back("Cannot access file");
  messages.push_back("Cleanup temp file");
  EXPECT_EQ(h.ui.messages, messages);
  // Each try begins with a create, so creates count the tries: the first and up to eight more,
  // nine in all.
  EXPECT_EQ(h.files.calls[Call::kCreate], c.tries) << "every try creates the file first";
  EXPECT_EQ(h.files.log.size(), 1u) << "all tries are on filler file 1";
  if (c.blocks > 0) {
    EXPECT_EQ(h.files.closedBlocks[Filler(1)], c.blocks);
  }
  // Blocks are only written in the try that succeeds; giving up writes none.
  EXPECT_EQ(h.files.calls[Call::kWrite], c.blocks);
  EXPECT_EQ(h.files.deleted, std::vector<std::string>{Filler(1)});
  EXPECT_TRUE(h.files.files.empty());
  EXPECT_FALSE(h.files.AnyOpen());
  EXPECT_TRUE(h.ui.DoneShown());
  EXPECT_TRUE(h.wipe.FillerList.empty());
}

INSTANTIATE_TEST_SUITE_P(Failures, FreeSpaceOpenAgain,
                         testing::Values(
                             // The first try and at most eight more.
                             RetryCase{"ReopenFailsOnce", Call::kReopen, 1, 10'000'000, false, 2, 305},
                             RetryCase{"ReopenFailsEightTimes", Call::kReopen, 8, 10'000'000, false, 9, 305},
                             RetryCase{"ReopenFailsNineTimes", Call::kReopen, 9, 10'000'000, true, 9, 0},
                             RetryCase{"ReopenKeepsFailing", Call::kReopen, 1000, 10'000'000, true, 9, 0},
                             RetryCase{"RecreateFailsEightTimes", Call::kRecreate, 8, 10'000'000, false, 9, 305},
                             RetryCase{"RecreateFailsNineTimes", Call::kRecreate, 9, 10'000'000, true, 9, 0},
                             // A target of 0 is reached before anything is written.
                             RetryCase{"ReopenFailsWithNothingToWrite", Call::kReopen, 1, 0, false, 1, 0}),
                         [](const testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The steps of the "Go" button.

// The button's switch, recorded among the user interface's events.
kw::GoSteps RecordedGo(Harness& h) {
  // The lambda keeps a reference to h, so the steps must not outlive the harness; only the Go
  // switch is set here, the other steps stay as GoSteps defaults.
  kw::GoSteps steps;
  steps.setGoEnabled = [&h](bool enabled) {
    h.ui.events.push_back({enabled ? UiEvent::kGoEnabled : UiEvent::kGoDisabled, {}});
  };
  return steps;
}

TEST(FreeSpaceGoButton, DisablesItselfWhileTheWipeRunsAndEnablesAfterwards) {
  Harness h;
  h.files.freeBytes = 10'000'000;
  // RunGo answers true when the wipe ran to its end.
  EXPECT_TRUE(kw::RunGo(h.wipe, h.ui, 'd', RecordedGo(h)));
  const auto& e = h.ui.events;
  ASSERT_GE(e.size(), 6u);
  EXPECT_EQ(e[0].kind, UiEvent::kBusy);
  EXPECT_EQ(e[1].kind, UiEvent::kGoDisabled);
  EXPECT_EQ(e[2].kind, UiEvent::kStatus);
  // The plain prefix without a count is set by the Go steps, before the wipe's own progress texts.
  EXPECT_EQ(e[2].text, "Wiping unused space...");
  EXPECT_TRUE(e[2].repaint);
  EXPECT_EQ(e[e.size() - 3].text, "done.");
  EXPECT_EQ(e[e.size() - 2].kind, UiEvent::kGoEnabled);
  EXPECT_EQ(e[e.size() - 1].kind, UiEvent::kDefault);
}

TEST(FreeSpaceGoButton, AfterAnErrorIsShownEnablesItselfAgainUnderTheDefaultCursor) {
  Harness h;
  h.files.freeBytes = 10'000'000;
  // No drive selected: the first filler path cannot be made.
  kw::GoSteps steps = RecordedGo(h);
  std::string shown;
  // The bare throw rethrows the exception being handled, so this step only works when RunGo calls
  // it inside its catch.
  steps.reportError = [&] {
    try {
      throw;
    } catch (const kw::IoError& error) {
      shown = error.what();
      h.ui.events.push_back({UiEvent::kMessage, shown});
    }
  };
  EXPECT_TRUE(kw::RunGo(h.wipe, h.ui, '\0', steps));
  // The shown text is exactly that of an IoError built from ENOENT.
  EXPECT_EQ(shown, kw::IoError(ENOENT).what());
  const auto& e = h.ui.events;
  ASSERT_GE(e.size(), 4u);
  EXPECT_EQ(e[1].kind, UiEvent::kGoDisabled);
  // The order is message, Go enabled, default cursor, as the last three events.
  EXPECT_EQ(e[e.size() - 3].kind, UiEvent::kMessage) << "the error is shown before Go is enabled again";
  EXPECT_EQ(e[e.size() - 2].kind, UiEvent::kGoEnabled);
  EXPECT_EQ(e[e.size() - 1].kind, UiEvent::kDefault);
  EXPECT_FALSE(h.ui.DoneShown());
}

TEST(FreeSpaceGoButton, WithoutAnErrorReportRaisesTheErrorWithGoStillDisabled) {
  Harness h;
  h.files.freeBytes = 10'000'000;
  // Without a reportError step the IoError leaves RunGo, and the button is never enabled again.
  EXPECT_THROW(kw::RunGo(h.wipe, h.ui, '\0', RecordedGo(h)), kw::IoError);
  EXPECT_EQ(std::count_if(h.ui.events.begin(), h.ui.events.end(),
                          [](const UiEvent& e) { return e.kind == UiEvent::kGoEnabled; }),
            0);
}

TEST(FreeSpaceGoButton, AStoppedWipeTakesNoFurtherStep) {
  Harness h;
  h.files.freeBytes = 10'000'000;
  kw::GoSteps steps = RecordedGo(h);
  bool ran = false;
  // The runner's answer after a stop: the work has ended, the program ends.
  steps.run = [&](const std::function<void()>&) {
    ran = true;
    return false;
  };
  // RunGo passes the runner's false on and takes no further step.
  EXPECT_FALSE(kw::RunGo(h.wipe, h.ui, 'd', steps));
  EXPECT_TRUE(ran);
  ASSERT_FALSE(h.ui.events.empty());
  EXPECT_EQ(h.ui.events.back().kind, UiEvent::kStatus) << "nothing after the first status text";
  EXPECT_EQ(h.ui.events.back().text, "Wiping unused space...");
}

// ---------------------------------------------------------------------------
// On small real filesystems, through the host file layer.

std::int64_t FreeBytesOf(const fs::path& dir) {
  struct statvfs info {};
  // Returns -1 when statvfs fails, the same value the wipe uses for unreadable free space.
  if (::statvfs(dir.c_str(), &info) != 0) return -1;
  // f_bfree counts every free block, including any kept for the superuser, times the fragment
  // size.
  return static_cast<std::int64_t>(info.f_bfree) * static_cast<std::int64_t>(info.f_frsize);
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<std::string> NamesIn(const fs::path& dir) {
  std::vector<std::string> names;
  // Sorted so that comparisons do not depend on directory order.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A tmpfs of the given size mounted for the test; its subdirectory "d" is the
// root of drive D:, so that files beside it lie outside the drive.
class FreeSpaceTmpfs : public testing::Test {
 protected:
  void Mount(const std::string& size) {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/kw-free-space-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    // The ASSERT returns only from Mount; callers check HasFatalFailure afterwards.
    ASSERT_NE(made, nullptr) << std::strerror(errno);
    mountPoint_ = made;
    const std::string options = "size=" + size + ",mode=0755";
    // Mounting needs privileges a test run may lack; the skip likewise returns only from Mount, so
    // each test checks IsSkipped before going on.
    if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      const int error = errno;
      std::printf("tmpfs not mounted at %s: %s\n", mountPoint_.c_str(), std::strerror(error));
      GTEST_SKIP() << "mounting a tmpfs is refused here: " << std::strerror(error);
    }
    mounted_ = true;
    // The drive root is a subdirectory, so files written at the mount point lie outside drive D.
    root_ = mountPoint_ / "d";
    fs::create_directory(root_);
    host_.SetDrives(kw::DriveMap({{'D', root_.string()}}));
  }

  // Unmounts only what was mounted; the directory is removed even after a refused mount, and
  // nothing is removed when mkdtemp failed.
  void TearDown() override {
    if (mounted_ && ::umount(mountPoint_.c_str()) != 0)
      ADD_FAILURE() << "unmounting " << mountPoint_ << ": " << std::strerror(errno);
    if (!mountPoint_.empty()) ::rmdir(mountPoint_.c_str());
  }

  // Filler files in the root while the clean-up is announced.
  struct Snapshot {
    std::int64_t bytes = 0;
    std::int64_t freeBytes = -1;
    int files = 0;
    bool allFiller = true;  // every byte of every file lies in 1 to 240
  };

  // Only names of the form unused*.tmp are counted and read; the free space is measured after the
  // files are read.
  Snapshot Look() const {
    Snapshot s;
    for (const auto& entry : fs::directory_iterator(root_)) {
      const std::string name = entry.path().filename();
      if (!name.starts_with("unused") || !name.ends_with(".tmp")) continue;
      ++s.files;
      const std::string bytes = ReadAll(entry.path());
      s.bytes += static_cast<std::int64_t>(bytes.size());
      s.allFiller = s.allFiller && std::all_of(bytes.begin(), bytes.end(), [](char c) {
                      const auto b = static_cast<unsigned char>(c);
                      return b >= 1 && b <= 240;
                    });
    }
    s.freeBytes = FreeBytesOf(root_);
    return s;
  }

  fs::path mountPoint_;
  fs::path root_;
  bool mounted_ = false;
  kw::HostFileSystem host_;  // drive D on root_
  RecordingUi ui_;
  kw::testing::FixedClock clock_{kMilliseconds};
};

struct RealCase {
  const char* name;
  const char* size;
  bool fillsUp;  // the drive holds less than the minimum total
};

void PrintTo(const RealCase& c, std::ostream* os) { *os << c.name; }

class FreeSpaceRealDrive : public FreeSpaceTmpfs, public testing::WithParamInterface<RealCase> {};

TEST_P(FreeSpaceRealDrive, FillsTheDriveThenLeavesItAsItWas) {
  Mount(GetParam().size);
  if (IsSkipped() || HasFatalFailure()) return;
  // Measured before the wipe, so the end check shows every filler's space was given back.
  const std::int64_t freeBefore = FreeBytesOf(root_);
  Snapshot atMessage;
  ui_.onMessage = [&](const std::string& text) {
    if (text == "Cleanup temp file") atMessage = Look();
  };
  ByteSource source;
  FreeSpaceWipe wipe(host_, ui_, clock_, source);

  wipe.WipeFreeSpace('d');

  EXPECT_EQ(ui_.messages, std::vector<std::string>{"Cleanup temp file"});
  EXPECT_GE(atMessage.files, 1);
  EXPECT_TRUE(atMessage.allFiller);
  if (GetParam().fillsUp) {
    // When the drive is smaller than the minimum total, writing stopped because less than a block
    // was left.
    EXPECT_LT(atMessage.freeBytes, kBlock) << "the drive was full";
  } else {
    // Otherwise the fillers reached the target the wipe computed.
    EXPECT_GE(atMessage.bytes, wipe.WipeTarget);
  }
  EXPECT_EQ(atMessage.bytes % kBlock, 0);
  // The progress texts run up to the written megabytes, bytes divided by 1,000,000 and rounded
  // down.
  EXPECT_EQ(ProgressTexts(ui_), ProgressUpTo(atMessage.bytes / 1'000'000));
  EXPECT_TRUE(ui_.DoneShown());
  EXPECT_TRUE(NamesIn(root_).empty());
  EXPECT_EQ(FreeBytesOf(root_), freeBefore);
  EXPECT_TRUE(wipe.FillerList.empty());
}

INSTANTIATE_TEST_SUITE_P(Tmpfs, FreeSpaceRealDrive,
                         testing::Values(RealCase{"FourMegabytes", "4m", false},
                                         RealCase{"SmallerThanTheMinimum", "512k", true}),
                         [](const testing::TestParamInfo<RealCase>& info) { return std::string(info.param.name); });

enum class LinkKind { kSymbolic, kHard, kDanglingSymbolic };

struct LinkCase {
  const char* name;
  LinkKind kind;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class FreeSpaceLinkAtFillerPath : public FreeSpaceTmpfs, public testing::WithParamInterface<LinkCase> {};

TEST_P(FreeSpaceLinkAtFillerPath, LeavesTheLinkAndItsTargetAlone) {
  Mount("4m");
  if (IsSkipped() || HasFatalFailure()) return;
  const fs::path outside = mountPoint_ / "outside.bin";
  const fs::path missing = mountPoint_ / "missing.bin";
  // 100,000 'k' bytes, far outside the filler range, so any overwrite of the link target would
  // show.
  const std::string contents(100'000, 'k');
  WriteAll(outside, contents);
  const fs::path link = root_ / "unused1.tmp";
  switch (GetParam().kind) {
    case LinkKind::kSymbolic:
      fs::create_symlink(outside, link);
      break;
    case LinkKind::kHard:
      fs::create_hard_link(outside, link);
      break;
    case LinkKind::kDanglingSymbolic:
      fs::create_symlink(missing, link);
      break;
  }
  ByteSource source;
  FreeSpaceWipe wipe(host_, ui_, clock_, source);

  EXPECT_THROW(wipe.WipeFreeSpace('d'), kw::IoError);

  EXPECT_EQ(ReadAll(outside), contents);
  EXPECT_EQ(fs::file_size(outside), contents.size());
  // The dangling link's target must not have been created through it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
  // The link is still the only name in the drive root: the wipe neither replaced nor deleted it.
  EXPECT_EQ(NamesIn(root_), std::vector<std::string>{"unused1.tmp"});
  if (GetParam().kind == LinkKind::kHard) {
    // A count of 2 shows the hard link still names the outside file.
    EXPECT_EQ(fs::hard_link_count(outside), 2u);
  } else {
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), GetParam().kind == LinkKind::kSymbolic ? outside : missing);
  }
  EXPECT_TRUE(ProgressTexts(ui_).empty()) << "nothing was written";
  EXPECT_TRUE(ui_.messages.empty());
  EXPECT_TRUE(wipe.FillerList.empty());
}

INSTANTIATE_TEST_SUITE_P(Links, FreeSpaceLinkAtFillerPath,
                         testing::Values(LinkCase{"Symbolic", LinkKind::kSymbolic}, LinkCase{"Hard", LinkKind::kHard},
                                         LinkCase{"DanglingSymbolic", LinkKind::kDanglingSymbolic}),
                         [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

TEST_F(FreeSpaceTmpfs, LeftoverFillerFileIsOverwrittenAndDeleted) {
  Mount("4m");
  if (IsSkipped() || HasFatalFailure()) return;
  const std::int64_t freeEmpty = FreeBytesOf(root_);
  // Zero bytes fall outside 1 to 240, so allFiller at the message proves the leftover was
  // overwritten.
  WriteAll(root_ / "unused1.tmp", std::string(100'000, '\0'));
  Snapshot atMessage;
  ui_.onMessage = [&](const std::string&) { atMessage = Look(); };
  ByteSource source;
  FreeSpaceWipe wipe(host_, ui_, clock_, source);

  wipe.WipeFreeSpace('d');

  EXPECT_EQ(atMessage.files, 1);
  EXPECT_TRUE(atMessage.allFiller) << "the old zeros are gone";
  EXPECT_TRUE(ui_.DoneShown());
  EXPECT_TRUE(NamesIn(root_).empty());
  // Measured before the leftover was written, so the leftover's space is freed too.
  EXPECT_EQ(FreeBytesOf(root_), freeEmpty);
}

// A drive with no inode left for a filler file is full like one with no
// block left: the wipe cleans up and ends normally.
TEST_F(FreeSpaceTmpfs, NoInodeLeftEndsTheWritingLikeAFullDrive) {
  // The options are appended after "size=", so the inode limit rides in the size string; the two
  // inodes go to the mount's root and "d".
  Mount("4m,nr_inodes=2");  // the mount's root and the drive's root "d"
  if (IsSkipped() || HasFatalFailure()) return;
  ByteSource source;
  FreeSpaceWipe wipe(host_, ui_, clock_, source);

  wipe.WipeFreeSpace('d');

  EXPECT_EQ(ui_.messages, std::vector<std::string>{"Cleanup temp file"});
  EXPECT_TRUE(ui_.DoneShown());
  EXPECT_TRUE(NamesIn(root_).empty());
  EXPECT_TRUE(wipe.FillerList.empty());
}

TEST_F(FreeSpaceTmpfs, UnmappedDriveEndsWithAnIoErrorAndWritesNothing) {
  Mount("4m");
  if (IsSkipped() || HasFatalFailure()) return;
  ByteSource source;
  FreeSpaceWipe wipe(host_, ui_, clock_, source);
  EXPECT_THROW(wipe.WipeFreeSpace('q'), kw::IoError);
  // An unmapped letter gives an unreadable free space, -1, and a target of -1 stays -1.
  EXPECT_EQ(wipe.WipeTarget, -1);
  EXPECT_TRUE(NamesIn(root_).empty());
  EXPECT_TRUE(ui_.messages.empty());
}

}  // namespace
