// The command-line wipe as a command over its ports, on ScriptedFiles: each
// argument asked for in turn, what is not there or cannot be opened named,
// an I/O error at each step of a file, a stop, and what the command returns
// and logs for each file; one file at a time and with files under way.

#include "engine/command_line_wipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/fixed_clock.h"
#include "common/hooked_files.h"
#include "common/recording_ui.h"
#include "common/scripted_files.h"
#include "engine/byte_source.h"
#include "engine/stop_flag.h"
#include "platform/io_error.h"
#include "process/threads.h"

namespace kw {
namespace {

using Strings = std::vector<std::string>;
using testing::Call;
using testing::Fault;

// The log's lines: each file's host name and how it ended.
class RecordingLog final : public ArgumentLog {
 public:
  void File(const std::string& hostPath, const std::string&, ArgumentEnd end, const OverwriteOutcome&) override {
    const std::lock_guard lock(mutex_);
    lines.push_back(hostPath + " " + Name(end));
  }
  static std::string Name(ArgumentEnd end) {
    switch (end) {
      case ArgumentEnd::kDone:
        return "done";
      case ArgumentEnd::kCancelled:
        return "cancelled";
      case ArgumentEnd::kNotFound:
        return "not found";
      case ArgumentEnd::kNotAccessible:
        return "not accessible";
      case ArgumentEnd::kStopped:
        return "stopped";
      case ArgumentEnd::kFailed:
        break;
    }
    return "failed";
  }
  std::vector<std::string> lines;

 private:
  std::mutex mutex_;
};

class CommandLineWipeTest : public ::testing::TestWithParam<bool> {
 protected:
  CommandLineWipeTest() {
    files.AddFile("C:\\a.txt", 100);
    files.AddFile("C:\\b.txt", 40000);
    files.AddFile("C:\\ro.txt", 10);
    settings.resolve = [](const std::string& argument) -> std::optional<std::string> {
      if (argument.rfind("C:\\", 0) != 0) return std::nullopt;
      return argument;
    };
    // The runner of a long step: a stop ends the step, and the run.
    run = [this](const std::function<void()>& work) {
      ++runs;
      try {
        work();
      } catch (const Stopped&) {
      }
      return !stop.Requested();
    };
  }
  // With files under way when the test's parameter says so.
  CommandLineWipeResult Wipe(Strings arguments) {
    settings.arguments = std::move(arguments);
    const CommandPorts ports{files, source, clock, ui, stop, GetParam() ? &threads : nullptr, nullptr};
    return RunCommandLineWipe(settings, ports, run, &log);
  }
  // Blocks written to path (none when it was never written).
  std::int64_t Blocks(const std::string& path) {
    return files.Locked([&] { return files.files.count(path) != 0 ? files.files[path].blocks : -1; });
  }

  testing::ScriptedFiles files{DriveMap({{'C', "/scripted"}})};
  testing::FixedClock clock;
  ByteSource source;
  testing::RecordingUi ui;
  StopFlag stop;
  SystemThreads threads;
  CommandLineWipeSettings settings;
  CommandStepRun run;
  int runs = 0;
  RecordingLog log;
};

struct WipeCase {
  const char* name;
  Strings arguments;
  std::vector<bool> answers;
  Strings questions;
  Strings messages;
  Strings written;  // the files overwritten, nine passes each
  bool allWiped;
  Strings lines;  // the log's, in any order
};

class CommandLineWipeCaseTest : public CommandLineWipeTest {
 protected:
  static const std::vector<WipeCase>& Cases();
};

const std::vector<WipeCase>& CommandLineWipeCaseTest::Cases() {
  static const std::vector<WipeCase> cases = {
      {"SeveralFilesEachAskedInTurn",
       {"C:\\a.txt", "C:\\b.txt"},
       {true, true},
       {"Vorlent a.txt", "Vorlent b.txt"},
       {},
       {"C:\\a.txt", "C:\\b.txt"},
       true,
       {"/scripted/a.txt done", "/scripted/b.txt done"}},
      {"CancelLeavesTheFileAndTheNextGoesOn",
       {"C:\\a.txt", "C:\\b.txt"},
       {false, true},
       {"Vorlent a.txt", "Vorlent b.txt"},
       {},
       {"C:\\b.txt"},
       false,
       {"/scripted/a.txt cancelled", "/scripted/b.txt done"}},
      {"NotFoundIsNamedAndTheNextGoesOn",
       {"C:\\none.txt", "elsewhere.txt", "C:\\a.txt"},
       {true},
       {"Vorlent a.txt"},
       {"C:\\none.txt not found", "elsewhere.txt not found"},
       {"C:\\a.txt"},
       false,
       {"/scripted/none.txt not found", "elsewhere.txt not found", "/scripted/a.txt done"}},
      // The open is refused (a read-only file): asked for, then named.
      {"AFileThatCannotBeOpenedIsNamed",
       {"C:\\ro.txt", "C:\\a.txt"},
       {true, true},
       {"Vorlent ro.txt", "Vorlent a.txt"},
       {"Cannot access C:\\ro.txt"},
       {"C:\\a.txt"},
       false,
       {"/scripted/ro.txt not accessible", "/scripted/a.txt done"}},
  };
  return cases;
}

TEST_P(CommandLineWipeCaseTest, EachCaseAsksWritesAndReturnsWhatItDid) {
  files.faults.push_back(Fault{Call::kOpen, 1, EACCES, Fault::kEveryOneOn, "C:\\ro.txt"});
  for (const WipeCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    ui = {};
    log.lines.clear();
    ui.answers = c.answers;
    for (const char* name : {"C:\\a.txt", "C:\\b.txt", "C:\\ro.txt"}) files.files[name].blocks = 0;
    const CommandLineWipeResult result = Wipe(c.arguments);
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(result.allWiped, c.allWiped);
    EXPECT_EQ(ui.questions, c.questions);
    EXPECT_EQ(ui.messages, c.messages);
    for (const char* name : {"C:\\a.txt", "C:\\b.txt", "C:\\ro.txt"}) {
      const bool written = std::find(c.written.begin(), c.written.end(), name) != c.written.end();
      const std::int64_t blocks = files.files[name].size > 32768 ? 2 : 1;
      EXPECT_EQ(Blocks(name), written ? 9 * blocks : 0) << name;
    }
    Strings lines = log.lines, expected = c.lines;
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    EXPECT_FALSE(files.AnyOpen()) << "every file opened is closed again";
  }
}

INSTANTIATE_TEST_SUITE_P(OneAtATimeAndUnderWay, CommandLineWipeCaseTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "UnderWay" : "OneAtATime");
                         });

// An I/O error at each step of a file's overwrite ends the command: it is
// raised, every file opened is closed, and its log line says it failed. One
// file at a time, the file after it is neither asked for nor written; under
// way, that file's passes may have begun beside the failing one before the
// error was known (the window program's test holds the writes to show that
// an error during the next question leaves that file as it was).
class CommandLineWipeErrorTest : public CommandLineWipeTest {};

TEST_P(CommandLineWipeErrorTest, AnErrorAtEachStepEndsTheRunWithTheFilesAfterItLeft) {
  for (const Call call : {Call::kWrite, Call::kSync, Call::kClose}) {
    SCOPED_TRACE(testing::CallName(call));
    files.faults = {Fault{call, 1, EIO, 1, "C:\\a.txt"}};
    for (const char* name : {"C:\\a.txt", "C:\\b.txt"}) files.files[name].blocks = 0;
    ui = {};
    ui.answers = {true, true};
    log.lines.clear();
    EXPECT_THROW(Wipe({"C:\\a.txt", "C:\\b.txt"}), IoError);
    if (!GetParam()) {
      EXPECT_EQ(ui.questions, Strings{"Vorlent a.txt"});
      EXPECT_EQ(Blocks("C:\\b.txt"), 0);
    }
    EXPECT_FALSE(files.AnyOpen()) << "every file opened is closed again";
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "/scripted/a.txt failed"), log.lines.end());
  }
}

INSTANTIATE_TEST_SUITE_P(OneAtATimeAndUnderWay, CommandLineWipeErrorTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "UnderWay" : "OneAtATime");
                         });

// A stop asked for while the first file's question is open: its overwrite
// never writes a block, the run ends there (the next file is not asked for)
// and returns stopped.
class CommandLineWipeStopTest : public CommandLineWipeTest {};

TEST_P(CommandLineWipeStopTest, AStopEndsTheRunBeforeTheNextFile) {
  ui.answers = {true, true};
  ui.onQuestion = [this](const std::string&) { stop.Request(); };
  const CommandLineWipeResult result = Wipe({"C:\\a.txt", "C:\\b.txt"});
  EXPECT_TRUE(result.stopped);
  EXPECT_FALSE(result.allWiped);
  EXPECT_EQ(ui.questions, Strings{"Vorlent a.txt"});
  EXPECT_EQ(Blocks("C:\\a.txt"), 0);
  EXPECT_EQ(Blocks("C:\\b.txt"), 0);
  EXPECT_GE(runs, 1) << "the overwrite ran through the runner";
  // Under way, a file the stop came to before its first block may end
  // without a line (it was never begun); any line it has says stopped.
  if (GetParam()) {
    EXPECT_LE(log.lines.size(), 1u);
    for (const std::string& line : log.lines) EXPECT_EQ(line, "/scripted/a.txt stopped");
  } else {
    EXPECT_EQ(log.lines, Strings{"/scripted/a.txt stopped"});
  }
  EXPECT_FALSE(files.AnyOpen());
}

// A folder's files run as one step: a stop that comes as its second file is
// opened ends the run at that file, which says it was stopped (not failed),
// and the file after it is never touched.
TEST_P(CommandLineWipeStopTest, AStopAmongAFoldersFilesEndsTheRunAtTheFileItCameTo) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) files.AddFile(std::string("C:\\d\\") + name, 40000);
  testing::HookedFiles hooked{files};
  hooked.on.OpenInFolder = [this](FileSystem& next, FileHandle folder, const FolderEntry& listed, FileHandle& file,
                                  std::int64_t& size) {
    if (listed.name == "b.txt") stop.Request();
    return next.OpenInFolder(folder, listed, file, size);
  };
  settings.recursive = true;
  settings.arguments = {"C:\\d"};
  ui.answers = {true};
  const CommandPorts ports{hooked, source, clock, ui, stop, GetParam() ? &threads : nullptr, nullptr};
  const CommandLineWipeResult result = RunCommandLineWipe(settings, ports, run, &log);
  EXPECT_TRUE(result.stopped);
  EXPECT_FALSE(result.allWiped);
  ASSERT_EQ(ui.questions.size(), 1u);
  EXPECT_EQ(Blocks("C:\\d\\c.txt"), 0);
  for (const std::string& line : log.lines) {
    EXPECT_EQ(line.find("c.txt"), std::string::npos) << line;
    if (line.find("b.txt") != std::string::npos) {
      EXPECT_EQ(line, "/scripted/d/b.txt stopped");
    }
  }
  if (!GetParam()) {
    EXPECT_EQ(log.lines, (Strings{"/scripted/d/a.txt done", "/scripted/d/b.txt stopped"}));
  }
  EXPECT_FALSE(files.AnyOpen());
}

INSTANTIATE_TEST_SUITE_P(OneAtATimeAndUnderWay, CommandLineWipeStopTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "UnderWay" : "OneAtATime");
                         });

// -u removes what was overwritten and reached, and only that.
class CommandLineWipeRemoveTest : public CommandLineWipeTest {};

TEST_P(CommandLineWipeRemoveTest, RemoveDeletesTheFilesOverwrittenAndNoOther) {
  settings.remove = true;
  ui.answers = {true, false};
  const CommandLineWipeResult result = Wipe({"C:\\a.txt", "C:\\b.txt"});
  EXPECT_FALSE(result.stopped);
  EXPECT_FALSE(result.allWiped) << "b.txt was cancelled";
  EXPECT_EQ(files.deleted, Strings{"C:\\a.txt"});
  EXPECT_TRUE(ui.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(OneAtATimeAndUnderWay, CommandLineWipeRemoveTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "UnderWay" : "OneAtATime");
                         });

}  // namespace
}  // namespace kw
