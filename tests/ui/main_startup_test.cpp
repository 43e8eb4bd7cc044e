// Start-up with the main window: the file browser on "c:\", the current
// directory, the links between drive, directory and file lists, the window
// program's command-line wipe before any window, and errors that reach the
// default error handler.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <QComboBox>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "common/hooked_files.h"
#include "platform/io_error.h"
#include "process/threads.h"
#include "widgets/directory_list_box.h"
#include "widgets/drive_combo_box.h"
#include "widgets/file_list_box.h"
#include "support/drive_fixture.h"
#include "support/scripted_dialogs.h"
#include "startup/command_line.h"
#include "ui/addlist.h"
#include "ui/window_program.h"

namespace kw {
namespace {

using testing::DriveFixture;
using testing::HookedFiles;
using testing::ReadFile;
using testing::RecordingShell;
using testing::ScriptedDialogs;
using testing::WriteFile;

std::vector<std::string> EntryTexts(const DirectoryListBox& box) {
  std::vector<std::string> texts;
  for (int i = 0; i < box.Count(); ++i) texts.push_back(box.Entry(i).text);
  return texts;
}

bool OverwrittenWithFiller(const std::string& data, std::size_t before) {
  if (data.empty() || data.size() % 32768 != 0 || data.size() < before) return false;
  return std::all_of(data.begin(), data.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 1 && b <= 240;
  });
}

class StartupTest : public DriveFixture {
 protected:
  // Files of every kind in the root of drive C.
  void MakeRootContents() {
    for (const char* name : {"b.txt", "A.txt", "c.TXT", "noext", ".hidden"}) WriteFile(C(name), name);
    WriteFile(C("ro.txt"), "read-only");
    ::chmod(C("ro.txt").c_str(), 0444);
    ASSERT_EQ(::mkfifo(C("pipe").c_str(), 0644), 0);
    std::filesystem::create_directory(C("sub"));
    std::filesystem::create_directory(C("Docs"));
    std::filesystem::create_directory(C(".config"));
    WriteFile(C("sub/inner.txt"), "inner");
    std::filesystem::create_directory(C("sub/deeper"));
  }
  ScriptedDialogs dialogs;
};

TEST_F(StartupTest, BrowserShowsTheRootOfDriveCAndMakesItCurrent) {
  MakeRootContents();
  auto form = std::make_unique<Tmain>(hostFiles, machineClock, byteSource, Start(dialogs));

  EXPECT_EQ(form->dirtree1->Directory(), "C:\\");
  EXPECT_EQ(Cwd(), c());
  EXPECT_EQ(form->drivelist->Drive(), 'c');
  EXPECT_EQ(form->filelist->Directory(), "C:\\");
  // Sorted by name without regard to case; no directories, dot-files or FIFOs.
  EXPECT_EQ(form->filelist->Items(), (std::vector<std::string>{"A.txt", "b.txt", "c.TXT", "noext", "ro.txt"}));
  EXPECT_EQ(EntryTexts(*form->dirtree1), (std::vector<std::string>{"c:\\", "Docs", "sub"}));
  EXPECT_TRUE(form->PathList().empty());
  EXPECT_EQ(form->ExeDir, "C:\\");
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_FALSE(Application::Terminated());
}

TEST_F(StartupTest, OpeningADirectoryMovesTheFileListAndTheCurrentDirectory) {
  MakeRootContents();
  auto form = std::make_unique<Tmain>(hostFiles, machineClock, byteSource, Start(dialogs));
  form->show();
  DirectoryListBox& tree = *form->dirtree1;
  const auto entries = EntryTexts(tree);
  const int sub = static_cast<int>(std::find(entries.begin(), entries.end(), "sub") - entries.begin());
  ASSERT_LT(sub, tree.Count());

  // A double click opens the entry.
  const QRect rect = tree.visualRect(tree.model()->index(sub, 0));
  QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, rect.center());
  EXPECT_EQ(tree.Directory(), "C:\\sub");
  EXPECT_EQ(Cwd(), C("sub"));
  EXPECT_EQ(form->filelist->Directory(), "C:\\sub");
  EXPECT_EQ(form->filelist->Items(), (std::vector<std::string>{"inner.txt"}));
  EXPECT_EQ(EntryTexts(tree), (std::vector<std::string>{"c:\\", "sub", "deeper"}));

  // Enter on the root entry goes back up.
  tree.setCurrentIndex(tree.model()->index(0, 0));
  QTest::keyClick(&tree, Qt::Key_Return);
  EXPECT_EQ(tree.Directory(), "C:\\");
  EXPECT_EQ(Cwd(), c());
  EXPECT_EQ(form->filelist->Items().size(), 5u);
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(StartupTest, ADriveRootReachedThroughALinkIsBrowsedUnderItsDriveName) {
  testing::TempDir links;
  WriteFile(C("x.txt"), "x");
  std::filesystem::create_directory(C("sub"));
  const std::string link = links / "c-link";
  std::filesystem::create_directory_symlink(c(), link);
  hostFiles.SetDrives(DriveMap({{'C', link}}));
  auto form = std::make_unique<Tmain>(hostFiles, machineClock, byteSource, Start(dialogs));
  EXPECT_EQ(form->dirtree1->Directory(), "C:\\");
  EXPECT_EQ(form->filelist->Items(), (std::vector<std::string>{"x.txt"}));
  EXPECT_EQ(EntryTexts(*form->dirtree1), (std::vector<std::string>{"c:\\", "sub"}));
  form->dirtree1->OpenEntry(1);
  EXPECT_EQ(form->dirtree1->Directory(), "C:\\sub");
  EXPECT_EQ(Cwd(), C("sub"));
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(StartupTest, SecondDriveBoxStartsOnTheDriveTheProgramStartedOn) {
  testing::TempDir d;
  hostFiles.SetDrives(DriveMap({{'C', c()}, {'D', d.path()}}));
  ASSERT_EQ(::chdir(d.path().c_str()), 0);
  auto form = std::make_unique<Tmain>(hostFiles, machineClock, byteSource, Start(dialogs));
  EXPECT_EQ(form->DriveComboBox1->Drive(), 'd');
  EXPECT_EQ(form->drivelist->Drive(), 'c');
  EXPECT_EQ(form->DriveComboBox1->count(), 2);
}

TEST_F(StartupTest, NoDriveCIsReportedAndTheArgumentIsNotExamined) {
  testing::TempDir d;
  WriteFile(d / "f.txt", "keep me");
  hostFiles.SetDrives(DriveMap({{'D', d.path()}}));
  Tmain* made = nullptr;
  EXPECT_EQ(StartWindowProgram(made, ParseCommandLine({"kestrane-wipe", "D:\\f.txt"}), Start(dialogs), hostFiles,
                               machineClock, byteSource),
            std::nullopt)
      << "the window opens";
  std::unique_ptr<Tmain> form(made);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(dialogs.messages, (std::vector<std::string>{IoError(ENOENT).what()}));
  EXPECT_TRUE(dialogs.confirmations.empty());
  EXPECT_FALSE(Application::Terminated());
  EXPECT_EQ(ReadFile(d / "f.txt"), "keep me");
}

// A handler that fails (here: the drive box moving to a drive whose root has
// gone) shows the error, and the window goes on taking commands.
TEST_F(StartupTest, AnErrorInAHandlerReachesTheDefaultErrorHandler) {
  testing::TempDir gone;
  const std::string goneRoot = gone / "root";
  hostFiles.SetDrives(DriveMap({{'C', c()}, {'Z', goneRoot}}));
  auto form = std::make_unique<Tmain>(hostFiles, machineClock, byteSource, Start(dialogs));
  form->show();
  ASSERT_EQ(form->drivelist->Drive(), 'c');

  QTest::keyClick(form->drivelist, Qt::Key_Down);

  // The message names the drive the user chose.
  EXPECT_EQ(dialogs.messages, (std::vector<std::string>{std::string("Z: ") + IoError(ENOENT).what()}));
  EXPECT_EQ(form->drivelist->Drive(), 'c');
  EXPECT_EQ(form->dirtree1->Directory(), "C:\\");
  EXPECT_EQ(Cwd(), c());
  form->Help2->trigger();
  EXPECT_EQ(shell.calls.size(), 1u);
}

// ---------------------------------------------------------------- command line

struct CommandLineCase {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<bool> answers;
  std::vector<std::string> confirmations;
  std::vector<std::string> messages;
  bool wiped;  // C:\f.txt
  int status;  // the program's exit status
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class CommandLineTest : public StartupTest, public ::testing::WithParamInterface<CommandLineCase> {
 protected:
  // The case, with threads for the files under way or one file at a time.
  void Run(Threads* threads) {
    const CommandLineCase& c = GetParam();
    const std::string contents(40000, 'x');
    WriteFile(C("f.txt"), contents);
    const ino_t inode = testing::Stat(C("f.txt")).st_ino;
    for (bool answer : c.answers) dialogs.Answer(answer);

    Tmain* form = nullptr;
    const std::optional<int> status = StartWindowProgram(form, ParseCommandLine(c.arguments), Start(dialogs),
                                                         hostFiles, machineClock, byteSource, threads);
    std::unique_ptr<Tmain> owner(form);

    EXPECT_EQ(dialogs.confirmations, c.confirmations);
    EXPECT_EQ(dialogs.messages, c.messages);
    // The program ends there.
    ASSERT_TRUE(status.has_value());
    const std::string after = ReadFile(C("f.txt"));
    if (c.wiped) {
      EXPECT_TRUE(OverwrittenWithFiller(after, contents.size()));
      EXPECT_EQ(testing::Stat(C("f.txt")).st_ino, inode);
    } else {
      EXPECT_EQ(after, contents);
    }
    // With its status; no window is made, so none is shown.
    EXPECT_EQ(*status, c.status);
    EXPECT_EQ(form, nullptr);
  }
};

TEST_P(CommandLineTest, RunsBeforeAnyWindowAndEndsTheProgram) { Run(nullptr); }

TEST_P(CommandLineTest, WithFilesUnderWayGivesTheSameOutcome) {
  SystemThreads threads;
  Run(&threads);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(CommandLineCase{"Ok", {"kw", "C:\\f.txt"}, {true}, {"Vorlent f.txt"}, {}, true, 0},
                      CommandLineCase{"Cancel", {"kw", "C:\\f.txt"}, {false}, {"Vorlent f.txt"}, {}, false, 1},
                      CommandLineCase{"LowerCaseDrive", {"kw", "c:\\f.txt"}, {true}, {"Vorlent f.txt"}, {}, true, 0},
                      CommandLineCase{"Missing", {"kw", "C:\\none.txt"}, {}, {}, {"C:\\none.txt not found"}, false, 1},
                      CommandLineCase{"Directory", {"kw", "C:\\"}, {}, {}, {"C:\\ not found"}, false, 1},
                      // Several files: each in a confirmation of its own, in turn.
                      CommandLineCase{"SeveralFiles",
                                      {"kw", "C:\\f.txt", "C:\\none.txt", "--", "c:\\f.txt"},
                                      {false, true},
                                      {"Vorlent f.txt", "Vorlent f.txt"},
                                      {"C:\\none.txt not found"},
                                      true,
                                      1}),
    [](const ::testing::TestParamInfo<CommandLineCase>& info) { return std::string(info.param.name); });

// A disk that fills up during the command-line wipe: the error is shown, the
// files after it are not asked for, the window opens, and the program ends
// with status 1 once it is closed (not every file named was wiped).
TEST_F(StartupTest, AnIoErrorOfTheCommandLineWipeOpensTheWindowAndEndsWithOne) {
  testing::TmpfsMount disk(1 << 20);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  WriteFile(disk / "grow.txt", "x");
  WriteFile(disk / "next.txt", "after the error");
  ASSERT_EQ(testing::FillUp(disk.path()), ENOSPC);
  hostFiles.SetDrives(DriveMap({{'C', disk.path()}}));
  dialogs.Answer(true);
  dialogs.Answer(true);

  Tmain* form = nullptr;
  const std::optional<int> status = StartWindowProgram(form, ParseCommandLine({"kw", "C:\\grow.txt", "C:\\next.txt"}),
                                                       Start(dialogs), hostFiles, machineClock, byteSource);
  std::unique_ptr<Tmain> owner(form);
  EXPECT_EQ(status, std::nullopt);
  ASSERT_NE(form, nullptr);

  EXPECT_EQ(dialogs.confirmations, std::vector<std::string>{"Vorlent grow.txt"});
  EXPECT_EQ(dialogs.messages, std::vector<std::string>{IoError(ENOSPC).what()});
  EXPECT_FALSE(Application::Terminated()) << "the window goes on";
  EXPECT_EQ(ReadFile(disk / "next.txt"), "after the error");
  form->show();
  form->close();
  EXPECT_TRUE(Application::Terminated());
  EXPECT_EQ(Application::ExitStatus(), 1);
}

// ---------------------------------------------------------------- several files under way

// The command-line wipe with threads: a confirmed file's passes run while the
// next file is asked for. The first file's writes wait for the test, which
// lets them go once the second question is open.
class CommandLineUnderWayTest : public StartupTest {
 protected:
  CommandLineUnderWayTest() {
    files.on.OpenExisting = [this](FileSystem& next, const std::string& path, FileHandle& file) {
      const std::error_code opened = next.OpenExisting(path, file);
      if (!opened) {
        std::lock_guard lock(mutex);
        opens[file] = path;
        ++openCount;
      }
      return opened;
    };
    files.on.TryClose = [this](FileSystem& next, FileHandle file) {
      {
        std::lock_guard lock(mutex);
        ++closes;
      }
      return next.TryClose(file);
    };
  }
  // Which file a handle is, as opened.
  std::string PathOf(FileHandle file) {
    std::lock_guard lock(mutex);
    return opens.count(file) != 0 ? opens[file] : std::string();
  }
  // Waits for what the other thread says; false after a minute, when it
  // never came (the test then fails rather than hangs).
  bool Await(const bool& what) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::minutes(1), [&] { return what; });
  }
  void Say(bool& what) {
    std::lock_guard lock(mutex);
    what = true;
    changed.notify_all();
  }

  HookedFiles files{hostFiles};
  SystemThreads threads;
  std::mutex mutex;
  std::condition_variable changed;
  std::map<FileHandle, std::string> opens;
  int openCount = 0;
  int closes = 0;
  bool firstWriting = false;
  bool secondAsked = false;
};

TEST_F(CommandLineUnderWayTest, TheNextFileIsAskedForWhileTheFileBeforeItIsOverwritten) {
  WriteFile(C("a.txt"), std::string(40000, 'a'));
  WriteFile(C("b.txt"), std::string(100, 'b'));
  const CommandLine command = ParseCommandLine({"kw", "C:\\a.txt", "C:\\b.txt"});
  dialogs.Answer(true);
  dialogs.Answer(true);
  std::int64_t firstWrites = 0;
  files.on.TryWriteAt = [&](FileSystem& next, FileHandle file, std::int64_t offset, const void* data,
                            std::size_t size) {
    if (PathOf(file) == "C:\\a.txt") {
      Say(firstWriting);
      EXPECT_TRUE(Await(secondAsked)) << "b.txt was not asked for while a.txt was under way";
      std::lock_guard lock(mutex);
      ++firstWrites;
    }
    return next.TryWriteAt(file, offset, data, size);
  };
  bool underWay = false;
  dialogs.onConfirm = [&](const std::string& text) {
    if (text != "Vorlent b.txt") return;
    underWay = Await(firstWriting);
    std::lock_guard lock(mutex);
    underWay = underWay && firstWrites == 0;
    secondAsked = true;
    changed.notify_all();
  };

  Tmain* form = nullptr;
  const std::optional<int> status =
      StartWindowProgram(form, command, Start(dialogs), files, machineClock, byteSource, &threads);
  std::unique_ptr<Tmain> owner(form);

  EXPECT_TRUE(underWay) << "a.txt's first block was not held when b.txt was asked for";
  EXPECT_EQ(dialogs.confirmations, (std::vector<std::string>{"Vorlent a.txt", "Vorlent b.txt"}));
  EXPECT_EQ(dialogs.messages, std::vector<std::string>{});
  EXPECT_EQ(firstWrites, 9 * 2) << "nine passes of two blocks";
  EXPECT_TRUE(OverwrittenWithFiller(ReadFile(C("a.txt")), 40000));
  EXPECT_TRUE(OverwrittenWithFiller(ReadFile(C("b.txt")), 100));
  ASSERT_TRUE(status.has_value()) << "the program ends there";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(form, nullptr);
}

// An error of a.txt that comes while b.txt's question is open: b.txt, though
// confirmed, is left as it was, the error is shown once, and the files after
// it are left too (c.txt may or may not have been asked for by the time the
// error is known; it is never written). The window goes on; the run ends
// with status 1.
TEST_F(CommandLineUnderWayTest, AnErrorDuringTheNextQuestionEndsTheRunOnceItIsAnswered) {
  WriteFile(C("a.txt"), std::string(40000, 'a'));
  WriteFile(C("b.txt"), std::string(100, 'b'));
  WriteFile(C("c.txt"), std::string(100, 'c'));
  const CommandLine command = ParseCommandLine({"kw", "C:\\a.txt", "C:\\b.txt", "C:\\c.txt"});
  for (int i = 0; i < 3; ++i) dialogs.Answer(true);
  std::vector<std::string> written;
  files.on.TryWriteAt = [&](FileSystem& next, FileHandle file, std::int64_t offset, const void* data,
                            std::size_t size) {
    const std::string path = PathOf(file);
    {
      std::lock_guard lock(mutex);
      written.push_back(path);
    }
    if (path == "C:\\a.txt") {
      EXPECT_TRUE(Await(secondAsked));
      return SystemError(EIO);
    }
    return next.TryWriteAt(file, offset, data, size);
  };
  dialogs.onConfirm = [&](const std::string& text) {
    if (text == "Vorlent b.txt") Say(secondAsked);
  };

  Tmain* form = nullptr;
  const std::optional<int> status =
      StartWindowProgram(form, command, Start(dialogs), files, machineClock, byteSource, &threads);
  std::unique_ptr<Tmain> owner(form);
  EXPECT_EQ(status, std::nullopt);
  ASSERT_NE(form, nullptr);

  ASSERT_GE(dialogs.confirmations.size(), 2u);
  EXPECT_EQ(dialogs.confirmations[0], "Vorlent a.txt");
  EXPECT_EQ(dialogs.confirmations[1], "Vorlent b.txt");
  EXPECT_LE(dialogs.confirmations.size(), 3u);
  EXPECT_EQ(dialogs.messages, std::vector<std::string>{IoError(EIO).what()});
  EXPECT_EQ(written, std::vector<std::string>{"C:\\a.txt"}) << "only a.txt's failed write";
  EXPECT_EQ(ReadFile(C("a.txt")), std::string(40000, 'a'));
  EXPECT_EQ(ReadFile(C("b.txt")), std::string(100, 'b'));
  EXPECT_EQ(ReadFile(C("c.txt")), std::string(100, 'c'));
  // Every file opened was closed again, written or not.
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(closes, openCount);
  }
  EXPECT_FALSE(Application::Terminated()) << "the window goes on";
  form->show();
  form->close();
  EXPECT_EQ(Application::ExitStatus(), 1);
}

}  // namespace
}  // namespace kw
