// kestrane-wipe FILE... as start-up runs it (WipeFileArguments) on
// ScriptedFiles: the exit status of each way a run ends, and --report's
// refusal, its failure to be created and its last line after an I/O error.

#include "startup/argument_wipe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "common/fixed_clock.h"
#include "common/fixtures.h"
#include "common/recording_ui.h"
#include "common/scripted_files.h"
#include "engine/byte_source.h"
#include "engine/stop_flag.h"
#include "platform/io_error.h"
#include "startup/command_line.h"
#include "terminal/application.h"

namespace kw {
namespace {

using Strings = std::vector<std::string>;
using testing::Call;
using testing::Fault;

// The file's last line, or an empty string when the file is missing or empty.
std::string LastLine(const std::string& path) {
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  return last;
}

class ArgumentWipeTest : public ::testing::Test {
 protected:
  ArgumentWipeTest() {
    // A Terminate from an earlier test would otherwise decide this one's status.
    Application::ResetTermination();
    // a.txt exists on disk under drive C's root with content "a", so later checks can see whether
    // it was touched.
    testing::WriteFile(dir / "a.txt", "a");
    files.AddFile("C:\\a.txt", 100);
    files.AddFile("C:\\b.txt", 100);
  }
  ~ArgumentWipeTest() override { Application::ResetTermination(); }
  int Wipe(const Strings& arguments) {
    // The program's name comes first, as in a real argument vector.
    Strings argv{"kestrane-wipe"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const CommandLine command = ParseCommandLine(argv);
    const CommandPorts ports{files, source, clock, ui, stop};
    return WipeFileArguments(command, dir.path(), ports, run);
  }

  testing::TempDir dir;
  testing::ScriptedFiles files{DriveMap({{'C', dir.path()}})};
  testing::FixedClock clock;
  ByteSource source;
  testing::RecordingUi ui;
  StopFlag stop;
  CommandStepRun run;
};

TEST_F(ArgumentWipeTest, EveryFileWipedIsZeroAndAnyLeftIsOne) {
  // One answer per question, in order: both files confirmed.
  ui.answers = {true, true};
  EXPECT_EQ(Wipe({"C:\\a.txt", "C:\\b.txt"}), kExitAllWiped);
  // Cleared so the previous run's answers and records do not carry over.
  ui = {};
  ui.answers = {true, false};
  EXPECT_EQ(Wipe({"C:\\a.txt", "C:\\b.txt"}), kExitNotAllWiped);
  ui = {};
  // The missing file is reported and never asked about; only a.txt is.
  ui.answers = {true};
  EXPECT_EQ(Wipe({"C:\\none.txt", "C:\\a.txt"}), kExitNotAllWiped);
  EXPECT_EQ(ui.messages, Strings{"C:\\none.txt not found"});
}

// A stop: the runner (as a SIGTERM's would) stops the work at its first
// block and tells the application the stop's status, and that is the run's.
TEST_F(ArgumentWipeTest, AStopEndsWithTheStopsStatus) {
  // The stop is requested before the work starts and the Stopped it raises is swallowed; 128 + 15
  // is the status a SIGTERM gives.
  run = [this](const std::function<void()>& work) {
    stop.Request();
    try {
      work();
    } catch (const Stopped&) {
    }
    Application::Terminate(128 + 15);
    return false;
  };
  ui.answers = {true, true};
  const std::string report = dir / "report.jsonl";
  EXPECT_EQ(Wipe({"--report", report, "C:\\a.txt", "C:\\b.txt"}), 128 + 15);
  // Only the first file was reached before the stop.
  EXPECT_EQ(ui.questions, Strings{"Vorlent a.txt"});
  EXPECT_NE(LastLine(report).find("\"exit_status\":143"), std::string::npos) << LastLine(report);
  EXPECT_FALSE(files.AnyOpen());
}

TEST_F(ArgumentWipeTest, AReportThatIsAFileOfTheRunIsAUsageErrorBeforeAnything) {
  ui.answers = {true};
  // The report would overwrite a file named for wiping, so nothing is asked and a.txt keeps its
  // content.
  EXPECT_EQ(Wipe({"--report", dir / "a.txt", "C:\\a.txt"}), kExitUsage);
  EXPECT_TRUE(ui.questions.empty());
  EXPECT_EQ(files.LogOf("C:\\a.txt"), Strings{});
  EXPECT_EQ(testing::ReadFile(dir / "a.txt"), "a");
}

TEST_F(ArgumentWipeTest, AReportThatCannotBeCreatedEndsTheRunBeforeAnyFile) {
  ui.answers = {true};
  // The report's directory does not exist, so it cannot be created.
  EXPECT_EQ(Wipe({"--report", dir / "no/such/report.jsonl", "C:\\a.txt"}), kExitNotAllWiped);
  EXPECT_TRUE(ui.questions.empty());
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].rfind("The report " + dir / "no/such/report.jsonl" + " cannot be written: ", 0), 0u)
      << ui.messages[0];
}

TEST_F(ArgumentWipeTest, AnIoErrorIsRaisedWithTheReportsLastLineWritten) {
  // Scripts an EIO on a sync of C:\a.txt.
  files.faults = {Fault{Call::kSync, 1, EIO, 1, "C:\\a.txt"}};
  ui.answers = {true, true};
  const std::string report = dir / "report.jsonl";
  EXPECT_THROW(Wipe({"--report", report, "C:\\a.txt", "C:\\b.txt"}), IoError);
  const std::string last = LastLine(report);
  EXPECT_NE(last.find("\"exit_status\":1"), std::string::npos) << last;
  EXPECT_NE(last.find(IoError(EIO).what()), std::string::npos) << last;
  // b.txt is never touched after the error.
  EXPECT_EQ(files.LogOf("C:\\b.txt"), Strings{});
}

}  // namespace
}  // namespace kw
