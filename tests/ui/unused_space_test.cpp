// "Go" on the unused-space page of the main window, on small tmpfs drives:
// the progress painted in the status line while the wipe blocks the window,
// the clean-up message, no filler left behind, the button's state, and the
// pick list untouched.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/fixtures.h"
#include "common/hooked_files.h"
#include "engine/free_space_command.h"
#include "engine/free_space_wipe.h"
#include "platform/drive_map.h"
#include "platform/host_file_system.h"
#include "platform/io_error.h"
#include "terminal/dialogs.h"
#include "widgets/drive_combo_box.h"
#include "widgets/file_list_box.h"
#include "widgets/list_box.h"
#include "widgets/panel.h"
#include "desktop/screen.h"
#include "support/drive_fixture.h"
#include "support/paint_recorder.h"
#include "support/scripted_dialogs.h"
#include "ui/addlist.h"

namespace kw {
namespace {

using testing::DriveFixture;
using testing::HookedFiles;
using testing::PaintRecorder;
using testing::TmpfsMount;
using testing::WriteFile;

using Strings = std::vector<std::string>;

std::set<std::string> Entries(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.insert(entry.path().filename());
  return names;
}

// What the window shows of the status line right now, and what the panel
// looks like drawn afresh: equal once it has really been painted.
bool StatusOnScreenIsCurrent(Tmain& form) {
  QScreen* screen = form.screen();
  if (screen == nullptr) return false;
  const QRect place(form.status->mapTo(&form, QPoint(0, 0)), form.status->size());
  const QImage shown = screen->grabWindow(form.winId(), place.x(), place.y(), place.width(), place.height())
                           .toImage()
                           .convertToFormat(QImage::Format_RGB32);
  const QImage fresh = form.status->grab().toImage().convertToFormat(QImage::Format_RGB32);
  return !shown.isNull() && shown == fresh;
}

class UnusedSpaceTest : public DriveFixture {
 protected:
  ~UnusedSpaceTest() override { ScreenCursor::SetBusy(false); }

  // The window with drive D on disk, chosen on the second page, and two
  // files in the pick list.
  std::unique_ptr<Tmain> Make(const TmpfsMount& disk) {
    hostFiles.SetDrives(DriveMap({{'C', c()}, {'D', disk.path()}}));
    WriteFile(C("a.txt"), "a");
    WriteFile(C("b.txt"), "b");
    auto form = std::make_unique<Tmain>(hostFiles, machineClock, byteSource, Start(dialogs));
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    for (int i = 0; i < form->filelist->Count(); ++i) form->filelist->SetSelected(i, true);
    form->BitBtn1->click();
    form->DriveComboBox1->SetDrive('d');
    form->PageControl1->setCurrentWidget(form->TabSheet2);
    QCoreApplication::processEvents();
    return form;
  }

  testing::ScriptedDialogs dialogs;
};

TEST_F(UnusedSpaceTest, GoFillsTheDriveShowingProgressThenCleansUp) {
  TmpfsMount disk(4 * 1024 * 1024);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  WriteFile(disk / "kept.txt", "kept");
  auto form = Make(disk);
  ASSERT_EQ(form->DriveComboBox1->Drive(), 'd');
  const Strings items = form->pickedbox->Items();
  const Strings paths = form->PathList().Paths();
  ASSERT_EQ(items.size(), 2u);

  PaintRecorder paints(form->status, PaintRecorder::Keep::kEachTextOnce);
  std::set<std::string> atCleanup;
  bool goEnabledAtCleanup = true;
  bool paintedAtCleanup = false;
  dialogs.onMessage = [&](const std::string&) {
    atCleanup = Entries(disk.path());
    goEnabledAtCleanup = form->wipeunused->isEnabled();
    paints.paused = true;  // drawing the panel afresh is no painting by the wipe
    paintedAtCleanup = StatusOnScreenIsCurrent(*form);
    paints.paused = false;
  };

  form->wipeunused->click();

  EXPECT_EQ(dialogs.messages, Strings{"Cleanup temp file"});
  // The wipe ran on the worker; the window painted the latest figure once a
  // display frame: the texts in their order, the first and the last of them
  // among them (the last before the clean-up message).
  const Strings progress = {"Wiping unused space...",    "Wiping unused space...0 M", "Wiping unused space...1 M",
                            "Wiping unused space...2 M", "Wiping unused space...3 M", "Wiping unused space...4 M"};
  // Once the wipe has ended, its "done." may reach the screen in the frame
  // before the click returns: it is no figure of the fill.
  Strings painted = paints.painted;
  if (!painted.empty() && painted.back() == "done.") painted.pop_back();
  ASSERT_GE(painted.size(), 2u);
  EXPECT_EQ(painted.front(), progress.front());
  auto at = progress.begin();
  for (const std::string& text : painted) {
    at = std::find(at, progress.end(), text);
    EXPECT_NE(at, progress.end()) << "painted out of order or unknown: " << text;
  }
  EXPECT_EQ(painted.back(), progress.back());
  EXPECT_TRUE(paintedAtCleanup);
  EXPECT_FALSE(goEnabledAtCleanup);
  EXPECT_TRUE(atCleanup.count("unused1.tmp")) << "filler files: " << atCleanup.size();
  // Every filler file is gone again; what was there stays.
  EXPECT_EQ(Entries(disk.path()), std::set<std::string>{"kept.txt"});
  EXPECT_EQ(form->status->Caption(), "done.");
  EXPECT_TRUE(form->wipeunused->isEnabled());
  EXPECT_FALSE(ScreenCursor::Busy());
  EXPECT_EQ(form->pickedbox->Items(), items);
  EXPECT_EQ(form->PathList().Paths(), paths);
}

TEST_F(UnusedSpaceTest, ADriveSmallerThanTheLeastTotalEndsNormallyWithNoFillerLeft) {
  TmpfsMount disk(512 * 1024);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  auto form = Make(disk);
  const Strings paths = form->PathList().Paths();

  form->wipeunused->click();

  EXPECT_EQ(dialogs.messages, Strings{"Cleanup temp file"});
  EXPECT_TRUE(Entries(disk.path()).empty());
  EXPECT_EQ(form->status->Caption(), "done.");
  EXPECT_TRUE(form->wipeunused->isEnabled());
  EXPECT_FALSE(ScreenCursor::Busy());
  EXPECT_EQ(form->PathList().Paths(), paths);
}

// After the error has been shown, Go can be pressed again and the cursor is
// the default one (the wipe has deleted what it wrote).
TEST_F(UnusedSpaceTest, AfterAnErrorGoIsEnabledAgainUnderTheDefaultCursor) {
  testing::TempDir disk;
  // This machine's files, except that every write fails as on a drive that
  // went read-only.
  HookedFiles files(DriveMap({{'C', c()}, {'D', disk.path()}}));
  files.on.TryWriteAt = [](FileSystem&, auto&&...) { return SystemError(EROFS); };
  auto form = std::make_unique<Tmain>(files, machineClock, byteSource, Start(dialogs));
  form->show();
  form->DriveComboBox1->SetDrive('d');
  form->PageControl1->setCurrentWidget(form->TabSheet2);
  bool goEnabledWhileShown = true;
  dialogs.onMessage = [&](const std::string&) { goEnabledWhileShown = form->wipeunused->isEnabled(); };

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    dialogs.messages.clear();
    form->wipeunused->click();
    EXPECT_EQ(dialogs.messages, Strings{IoError(EROFS).what()});
    EXPECT_FALSE(goEnabledWhileShown);
    EXPECT_TRUE(form->wipeunused->isEnabled());
    EXPECT_FALSE(ScreenCursor::Busy());
    EXPECT_TRUE(Entries(disk.path()).empty());
  }
}

// Where the fill could not reach the space kept for the administrator (an
// ordinary user on ext4), one box after "done." says so; then Go is as
// after any run.
TEST_F(UnusedSpaceTest, SpaceKeptForTheAdministratorIsNamedInOneBoxAfterDone) {
  TmpfsMount disk(1024 * 1024);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  HookedFiles files(DriveMap({{'C', c()}, {'D', disk.path()}}));
  files.on.ReachOf = [](FileSystem&, int) { return std::optional<DriveReach>(DriveReach{5 << 20, false}); };
  auto form = std::make_unique<Tmain>(files, machineClock, byteSource, Start(dialogs));
  form->show();
  form->DriveComboBox1->SetDrive('d');
  form->PageControl1->setCurrentWidget(form->TabSheet2);
  std::vector<std::string> statusAtBox;
  dialogs.onMessage = [&](const std::string&) { statusAtBox.push_back(form->status->Caption()); };

  form->wipeunused->click();

  EXPECT_EQ(dialogs.messages, (Strings{"Cleanup temp file", ReservedNotReachedText("D:", 5, true)}));
  ASSERT_EQ(statusAtBox.size(), 2u);
  EXPECT_EQ(statusAtBox[1], "done.") << "the box follows done.";
  EXPECT_EQ(form->status->Caption(), "done.");
  EXPECT_TRUE(form->wipeunused->isEnabled());
  EXPECT_FALSE(ScreenCursor::Busy());
  EXPECT_TRUE(Entries(disk.path()).empty());
}

}  // namespace
}  // namespace kw
