// The main window while a long command runs on its worker thread: input to
// the window is thrown away (never run once the command ends), and closing
// the window or a stop for a signal ends the command at its next block, the
// free-space wipe's filler files deleted, and then the program.

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <QAction>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/filler_files.h"
#include "common/fixtures.h"
#include "common/hooked_files.h"
#include "platform/drive_map.h"
#include "platform/host_file_system.h"
#include "terminal/application.h"
#include "desktop/command_loop.h"
#include "terminal/dialogs.h"
#include "widgets/drive_combo_box.h"
#include "widgets/file_list_box.h"
#include "widgets/list_box.h"
#include "widgets/panel.h"
#include "desktop/screen.h"
#include "support/drive_fixture.h"
#include "support/scripted_dialogs.h"
#include "ui/addlist.h"

namespace kw {
namespace {

using testing::DriveFixture;
using testing::Fillers;
using testing::FreeBytes;
using testing::HookedFiles;
using testing::ReadFile;
using testing::TmpfsMount;
using testing::WriteFile;
using Strings = std::vector<std::string>;

// Runs action on the GUI thread from the worker, and waits until it has run.
void OnGuiThread(Tmain* form, const std::function<void()>& action) { form->Commands().Call(action); }

// Logs and counts the file operations of the command under test and lets a test step in at an
// open, a write or a delete. Each hook forwards to the real file system after its own step, so the
// command sees the real result of every call.
class LongCommandTest : public DriveFixture {
 protected:
  // This machine's files; the hooks run on the command's worker thread.
  LongCommandTest() {
    // Paths are logged in the order they are opened, so a test can see how far the walk over the
    // picked list got.
    files.on.OpenExisting = [this](FileSystem& next, const std::string& path, FileHandle& file) {
      opened.push_back(path);
      if (onOpen) onOpen(path);
      return next.OpenExisting(path, file);
    };
    // onWrite receives the count after the increment, so n == 5 means the fifth write is about to
    // be made; failed writes are counted too.
    files.on.TryWriteAt = [this](FileSystem& next, auto&&... args) {
      ++writes;
      if (onWrite) onWrite(writes);
      return next.TryWriteAt(args...);
    };
    // Both ways of deleting call onDelete, so a test can stop at the first deletion whichever call
    // the command makes.
    files.on.DeleteFile = [this](FileSystem& next, const std::string& path) {
      if (onDelete) onDelete(path);
      return next.DeleteFile(path);
    };
    files.on.DeletePicked = [this](FileSystem& next, const std::string& path, const NameIdentity& picked) {
      if (onDelete) onDelete(path);
      return next.DeletePicked(path, picked);
    };
  }
  // Clears the busy cursor and the main form here, so the next test does not start with this
  // test's form as the main form or with a busy cursor.
  ~LongCommandTest() override {
    ScreenCursor::SetBusy(false);
    Application::SetMainForm(nullptr);
  }

  // Sets the form as the main form and waits until it is exposed, so the clicks and keys sent by
  // the tests reach a shown window.
  std::unique_ptr<Tmain> Make() {
    auto form = std::make_unique<Tmain>(files, machineClock, byteSource, Start(dialogs));
    Application::SetMainForm(form.get());
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    return form;
  }

  // Selects every entry of the file list and presses Add, so the picked list holds the files the
  // test wrote. Update runs first so those files are listed.
  static void AddAll(Tmain& form) {
    form.filelist->Update();
    for (int i = 0; i < form.filelist->Count(); ++i) form.filelist->SetSelected(i, true);
    form.BitBtn1->click();
  }

  HookedFiles files{DrivesOfC()};
  std::function<void(const std::string&)> onOpen;
  std::function<void(int)> onWrite;
  std::function<void(const std::string&)> onDelete;
  Strings opened;
  // Atomic because the hooks increment it on the worker thread while the test reads it on the GUI
  // thread.
  std::atomic<int> writes{0};
  testing::ScriptedDialogs dialogs;
};

TEST_F(LongCommandTest, InputDuringAWipeIsThrownAwayNotRunAfterwards) {
  for (const char* name : {"a.txt", "b.txt"}) WriteFile(C(name), name);
  auto form = Make();
  AddAll(*form);
  ASSERT_EQ(form->pickedbox->Count(), 2);
  ASSERT_TRUE(form->wipebutton->isEnabled());
  // A selection is left in place so the Add after the command has ended has entries to add.
  form->filelist->SetSelected(0, true);
  bool sent = false;
  // The input arrives while a.txt is open on the worker, mid-command. OnGuiThread holds the worker
  // until all four inputs have been delivered.
  onOpen = [&](const std::string& path) {
    if (path != "C:\\a.txt") return;
    OnGuiThread(form.get(), [&] {
      // Enter would press the (still enabled) Wipe button again; Add is
      // enabled throughout; the menu's Clear by its keys.
      QTest::keyClick(form.get(), Qt::Key_Return);
      QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
      QTest::keyClick(form.get(), Qt::Key_S, Qt::AltModifier);
      QTest::mouseClick(form->deletebutton, Qt::LeftButton);
      sent = true;
    });
  };

  form->wipebutton->click();
  // Flushes any events still queued, so input that was deferred rather than dropped would show up
  // in the checks below.
  QCoreApplication::processEvents();

  EXPECT_TRUE(sent);
  // Exactly two opens shows that the Return press did not start a second wipe.
  EXPECT_EQ(opened, (Strings{"C:\\a.txt", "C:\\b.txt"})) << "no second Wipe";
  EXPECT_EQ(form->pickedbox->Count(), 2) << "no Add";
  EXPECT_EQ(form->PathList().size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(C("a.txt")));
  EXPECT_TRUE(std::filesystem::exists(C("b.txt")));
  EXPECT_EQ(form->status->Caption(), "Vorlent(TM) operation finished");
  EXPECT_TRUE(form->deletebutton->isEnabled());
  EXPECT_FALSE(Application::Terminated());
  EXPECT_TRUE(dialogs.messages.empty());

  // Once the command has ended, input works as ever.
  const int selected = form->filelist->SelCount();
  ASSERT_GT(selected, 0);
  QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
  // With a selection of, say, 2 entries, the count goes from 2 to 4.
  EXPECT_EQ(form->pickedbox->Count(), 2 + selected);
}

TEST_F(LongCommandTest, ClosingTheWindowDuringAWipeStopsItAtTheNextBlockAndEndsTheProgram) {
  WriteFile(C("a.txt"), "a");
  WriteFile(C("b.txt"), std::string(64 * 32768, 'b'));
  auto form = Make();
  AddAll(*form);
  // Every write falls on the one-byte a.txt, since only it is opened. Closing during write 5 and
  // seeing exactly five writes shows the stop is taken before the sixth block.
  onWrite = [&](int n) {
    if (n == 5) OnGuiThread(form.get(), [&] { form->close(); });
  };

  form->wipebutton->click();

  EXPECT_TRUE(Application::Terminated());
  EXPECT_EQ(Application::ExitStatus(), 0);
  EXPECT_EQ(writes, 5) << "stopped at the next block";
  EXPECT_EQ(opened, Strings{"C:\\a.txt"}) << "the walk goes no further";
  EXPECT_TRUE(form->isVisible()) << "the window stays until the program ends";
  EXPECT_FALSE(form->deletebutton->isEnabled());
  EXPECT_NE(form->status->Caption(), "Vorlent(TM) operation finished");
  EXPECT_TRUE(ReadFile(C("b.txt")) == std::string(64 * 32768, 'b')) << "b.txt was not reached";
}

// Close and signal × writing, "Cleanup temp file" up, deleting.
TEST_F(LongCommandTest, AStopDuringGoLeavesNoFillerAndEndsWithItsStatus) {
  // kWriting stops at the 100th write, kCleanupBox when the "Cleanup temp file" message shows, and
  // kDeleting at the first deletion.
  enum When { kWriting, kCleanupBox, kDeleting };
  struct Case {
    const char* name;
    When when;
    int signo;  // 0: the window is closed
  };
  // A signal case expects exit status 128 + signo; for example, 15 gives 143.
  const Case cases[] = {{"CloseWhileWriting", kWriting, 0},   {"CloseAtCleanup", kCleanupBox, 0},
                        {"CloseWhileDeleting", kDeleting, 0}, {"TermWhileWriting", kWriting, 15},
                        {"HangUpAtCleanup", kCleanupBox, 1},  {"InterruptWhileDeleting", kDeleting, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A 16 MiB tmpfs as drive D keeps the fill short and makes free space exactly comparable. The
    // case is skipped where no such mount can be made.
    TmpfsMount disk(16 * 1024 * 1024);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    files.SetDrives(DriveMap({{'C', this->c()}, {'D', disk.path()}}));
    // Each case ends the program, so the termination state is reset first.
    Application::ResetTermination();
    const std::int64_t before = FreeBytes(disk.path());
    auto form = Make();
    form->DriveComboBox1->SetDrive('d');
    form->PageControl1->setCurrentWidget(form->TabSheet2);
    dialogs.messages.clear();
    // Hooks from the previous case refer to that case's form, so they are cleared before this case
    // sets its own.
    onWrite = {};
    onDelete = {};
    dialogs.onMessage = {};
    std::set<std::string> atStop;
    auto stop = [&] {
      // Filler files are recorded at the moment of the stop, to show the stop came while they
      // existed.
      atStop = Fillers(disk.path());
      if (c.signo == 0) form->close();
      else form->Commands().RequestStop(128 + c.signo);
    };
    if (c.when == kWriting)
      onWrite = [&](int n) {
        if (n == 100) OnGuiThread(form.get(), stop);
      };
    if (c.when == kCleanupBox) dialogs.onMessage = [&](const std::string&) { stop(); };
    // once limits the stop to the first deletion; later deletions pass through.
    bool once = false;
    if (c.when == kDeleting)
      onDelete = [&](const std::string&) {
        if (!once) OnGuiThread(form.get(), stop);
        once = true;
      };
    // The count runs across cases, so it is reset before each wipe.
    writes = 0;

    form->wipeunused->click();

    EXPECT_TRUE(Application::Terminated());
    EXPECT_EQ(Application::ExitStatus(), c.signo == 0 ? 0 : 128 + c.signo);
    EXPECT_FALSE(atStop.empty()) << "the stop came while filler files were there";
    EXPECT_TRUE(Fillers(disk.path()).empty());
    // Free space back to its starting value shows that no filler bytes remain.
    EXPECT_EQ(FreeBytes(disk.path()), before);
    if (c.when == kWriting) {
      EXPECT_EQ(writes, 100);
      EXPECT_TRUE(dialogs.messages.empty()) << "no clean-up box once stopped";
    } else {
      EXPECT_EQ(dialogs.messages, Strings{"Cleanup temp file"});
    }
    // RequestStop returns false here because no command is left running to stop.
    EXPECT_FALSE(form->Commands().RequestStop(0)) << "no command runs any more";
  }
}

}  // namespace
}  // namespace kw
