// The free-space wipe as a command: what it returns, the progress text once
// it has written for a second, and the message after "done." when free space
// kept for the administrator was out of its reach.

#include "engine/free_space_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/fixed_clock.h"
#include "common/recording_ui.h"
#include "common/scripted_files.h"
#include "engine/free_space_go.h"

namespace kw {
namespace {

using testing::RecordingUi;
using testing::ScriptedFiles;
using testing::UiEvent;

// Gathers the scripted drive, recording UI, fixed clock, byte source and stop flag, so a test can
// set up files, clock or stop before a run and read ui and files after it; Ports packs them into
// the CommandPorts that RunFreeSpaceCommand takes.
struct Command {
  ScriptedFiles files;
  RecordingUi ui;
  testing::FixedClock clock;
  ByteSource source;
  StopFlag stop;
  CommandPorts Ports() { return {files, source, clock, ui, stop}; }
};

// ---------------------------------------------------------------- the result

TEST(FreeSpaceCommand, ReturnsWhatItWroteAndItsTarget) {
  Command c;
  c.files.freeBytes = 10'000'000;
  const FreeSpaceResult result = RunFreeSpaceCommand({'d', "D:"}, c.Ports());
  EXPECT_TRUE(result.done);
  // 304 blocks of 32768 bytes make 9,961,472, still short of the 9,990,000 target, while 305 make
  // 9,994,240, the first count at or past it.
  EXPECT_EQ(result.target, 9'990'000);
  // Whole blocks up to the first one at or past the target.
  EXPECT_EQ(result.written, 305 * 32768);
  EXPECT_EQ(result.reservedMiBNotReached, 0);
  EXPECT_TRUE(result.trimmed);
  EXPECT_EQ(result.WhyNotTrimmed(), "");
  EXPECT_TRUE(result.AllReached());
  EXPECT_TRUE(c.ui.DoneShown());
  // With the reach as ScriptedFiles leaves it, the clean-up message is the only one: nothing
  // follows "done.".
  EXPECT_EQ(c.ui.messages, std::vector<std::string>{"Cleanup temp file"});
  EXPECT_TRUE(c.files.files.empty()) << "no filler left";
}

TEST(FreeSpaceCommand, AStopReturnsARunThatIsNotDoneWithItsFillersDeleted) {
  Command c;
  c.files.freeBytes = 10'000'000;
  // Asked before the first block: the first filler is made, then deleted.
  c.stop.Request();
  const FreeSpaceResult result = RunFreeSpaceCommand({'d', "D:"}, c.Ports());
  EXPECT_FALSE(result.done);
  EXPECT_FALSE(result.AllReached());
  EXPECT_EQ(result.written, 0);
  EXPECT_EQ(result.target, 9'990'000);
  // Something in deleted but nothing left in files shows a filler was made and then removed, even
  // though no block was written.
  EXPECT_FALSE(c.files.deleted.empty()) << "the filler was made";
  EXPECT_TRUE(c.files.files.empty()) << "the fillers are deleted";
  EXPECT_FALSE(c.ui.DoneShown());
  EXPECT_TRUE(c.ui.messages.empty()) << "no clean-up box after a stop";
  EXPECT_FALSE(result.trimmed);
  EXPECT_EQ(result.WhyNotTrimmed(), "") << "a stop is no refusal of the trim";
}

TEST(FreeSpaceCommand, AReachThatCannotBeReadNamesNothingAndSaysWhyTheDriveWasNotTrimmed) {
  Command c;
  c.files.freeBytes = 2'000'000;
  // No reach at all: nothing can be named as kept, and the trim is reported as not done because
  // the drive could not be read.
  c.files.reach = std::nullopt;
  const FreeSpaceResult result = RunFreeSpaceCommand({'d', "D:"}, c.Ports());
  EXPECT_TRUE(result.done);
  EXPECT_EQ(result.reservedMiBNotReached, 0);
  EXPECT_FALSE(result.trimmed);
  EXPECT_EQ(result.WhyNotTrimmed(), "the drive could not be read");
  EXPECT_EQ(c.ui.messages, std::vector<std::string>{"Cleanup temp file"}) << "nothing is said after done.";
}

// ---------------------------------------------------------------- unreached space

struct ReachCase {
  // The first two fields after the name become the scripted DriveReach; reservedMiB and boxed are
  // what the run must report.
  const char* name;
  std::int64_t reservedBytes;
  bool trimAllowed;
  std::int64_t reservedMiB;  // in the result
  bool boxed;                // a message after "done."
};

class ReservedSpace : public ::testing::TestWithParam<ReachCase> {};

TEST_P(ReservedSpace, IsNamedAfterDoneOnlyWhenSomeWasLeft) {
  const ReachCase& r = GetParam();
  Command c;
  c.files.freeBytes = 2'000'000;
  c.files.reach = DriveReach{r.reservedBytes, r.trimAllowed};
  const FreeSpaceResult result = RunFreeSpaceCommand({'e', "E:"}, c.Ports());
  EXPECT_TRUE(result.done);
  EXPECT_EQ(result.reservedMiBNotReached, r.reservedMiB);
  EXPECT_EQ(result.trimmed, r.trimAllowed);
  EXPECT_EQ(result.WhyNotTrimmed(), r.trimAllowed ? "" : "not allowed");
  EXPECT_EQ(result.AllReached(), r.reservedMiB == 0);
  const auto& e = c.ui.events;
  ASSERT_GE(e.size(), 2u);
  // Without a box the run ends on "done." with only the clean-up message; with one, the box must
  // be the last event, right after "done.".
  if (!r.boxed) {
    EXPECT_TRUE(c.ui.DoneShown()) << "nothing new after done.";
    EXPECT_EQ(c.ui.messages.size(), 1u);
    return;
  }
  ASSERT_EQ(e.back().kind, UiEvent::kMessage);
  EXPECT_EQ(e[e.size() - 2].text, "done.") << "the box follows done.";
  EXPECT_EQ(e.back().text, ReservedNotReachedText("E:", r.reservedMiB, !r.trimAllowed));
  // The box's own words must hold the MiB figure and the drive name, stay on one line, and speak
  // of blocks not told free exactly when the trim was refused.
  EXPECT_NE(e.back().text.find(std::to_string(r.reservedMiB) + " MiB of E: are kept for the administrator"),
            std::string::npos);
  EXPECT_EQ(e.back().text.find('\n'), std::string::npos) << "one line on a terminal";
  EXPECT_EQ(e.back().text.find("not told which blocks are free") != std::string::npos, !r.trimAllowed);
}

// 20 << 20 is 20,971,520 bytes, named as 20 MiB, and 5 << 20 is named as 5; the trim flag alone
// never raises a box.
INSTANTIATE_TEST_SUITE_P(Cases, ReservedSpace,
                         ::testing::Values(ReachCase{"AllReached", 0, true, 0, false},
                                           // A trim not allowed is no failure on its own.
                                           ReachCase{"OnlyTheTrimRefused", 0, false, 0, false},
                                           ReachCase{"ReservedAndNoTrim", 20 << 20, false, 20, true},
                                           ReachCase{"ReservedButTrimmed", 5 << 20, true, 5, true},
                                           // Less than a MiB is still named, not rounded away.
                                           ReachCase{"UnderAMiB", 4096, false, 1, true}),
                         [](const ::testing::TestParamInfo<ReachCase>& info) {
                           // Each instance is named from the case's name field, so a failure shows
                           // which case failed.
                           return std::string(info.param.name);
                         });

// Through RunGo the Go button is turned off for the run and back on after it; the second message
// is the box for F:, from the letter 'f', with 3 MiB from 3 << 20 and the unread-blocks wording
// because the trim was not allowed.
TEST(FreeSpaceCommand, GoShowsTheReservedSpaceBoxAfterDoneAndEnablesGoAgain) {
  Command c;
  c.files.freeBytes = 2'000'000;
  c.files.reach = DriveReach{3 << 20, false};
  FreeSpaceWipe wipe(c.files, c.ui, c.clock, c.source);
  GoSteps steps;
  std::vector<bool> go;
  steps.setGoEnabled = [&](bool enabled) { go.push_back(enabled); };
  EXPECT_TRUE(RunGo(wipe, c.ui, 'f', steps));
  EXPECT_EQ(go, (std::vector<bool>{false, true}));
  ASSERT_EQ(c.ui.messages.size(), 2u);
  EXPECT_EQ(c.ui.messages[1], ReservedNotReachedText("F:", 3, true));
}

// ---------------------------------------------------------------- progress

struct ProgressCase {
  // Bytes written, the target in bytes (-1 when unknown), milliseconds since writing began, and
  // the text expected.
  std::int64_t written, target, elapsedMs;
  const char* text;
};

class ProgressText : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressText, ShowsTheFiguresAfterASecond) {
  const ProgressCase& p = GetParam();
  EXPECT_EQ(FreeSpaceWipe::ProgressText(p.written, p.target, p.elapsedMs), p.text);
}

// At exactly 1000 ms only the written figure shows, and at 1001 ms the rest appears. At 90 s, 600
// MB written leaves 400 MB at about 6.7 MB a second, some 60 s, shown as about 1 min. 1,015,808
// bytes is 31 blocks of 32768 and shows as 1 M, while the 500,000 target shows as 0 M.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressText,
    ::testing::Values(ProgressCase{5'000'000, 100'000'000, 1000, "Wiping unused space...5 M"},
                      ProgressCase{5'000'000, 100'000'000, 1001,
                                   "Wiping unused space...5 M of 100 M \u2014 5 %, less than a minute left"},
                      // 1 MB a second: 995 s left.
                      ProgressCase{5'000'000, 1'000'000'000, 5000,
                                   "Wiping unused space...5 M of 1000 M \u2014 0 %, about 17 min left"},
                      ProgressCase{600'000'000, 1'000'000'000, 90'000,
                                   "Wiping unused space...600 M of 1000 M \u2014 60 %, about 1 min left"},
                      // Past the target (the minimum of 1 MB): 100 %, nothing left.
                      ProgressCase{1'015'808, 500'000, 2000,
                                   "Wiping unused space...1 M of 0 M \u2014 100 %, less than a minute left"},
                      // A free space that could not be read gives no figures.
                      ProgressCase{3'000'000, -1, 5000, "Wiping unused space...3 M"}));

TEST(FreeSpaceCommand, TheProgressTextGainsItsFiguresOnceTheWipeHasWrittenForASecond) {
  Command c;
  c.files.freeBytes = 10'000'000;
  // The clock is read once a megabyte: 200 ms a megabyte.
  c.clock.step = 200;
  // 10,000,000 free bytes give the 9,990,000 target, so a text is shown at each megabyte from 0 to
  // 9, and the figures appear only once more than a second has gone by at 200 ms a megabyte.
  const FreeSpaceResult result = RunFreeSpaceCommand({'d', "D:"}, c.Ports());
  ASSERT_TRUE(result.done);
  std::vector<std::string> progress;
  for (const auto& text : c.ui.repainted)
    if (text.starts_with("Wiping unused space...") && text != "Wiping unused space...") progress.push_back(text);
  ASSERT_EQ(progress.size(), 10u) << "one text a megabyte, 0 to 9";
  EXPECT_EQ(progress.front(), "Wiping unused space...0 M") << "the first second shows the plain figure";
  // Only the first digit of the percent is checked: 9 M written against a target also shown as 9 M
  // is still short of 100 %.
  EXPECT_TRUE(progress.back().starts_with("Wiping unused space...9 M of 9 M \u2014 9")) << progress.back();
  EXPECT_TRUE(progress.back().ends_with("less than a minute left")) << progress.back();
}

}  // namespace
}  // namespace kw
