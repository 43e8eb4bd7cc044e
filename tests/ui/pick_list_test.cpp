// The pick list in the main window: what Add and a drop append to both
// halves, the full path of a picked file, which drags are accepted, the
// sideways range, Remove, Clear and Full Path, and the enable states they
// leave.

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/drive_map.h"
#include "widgets/directory_list_box.h"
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
using testing::ScriptedDialogs;
using testing::TempDir;
using testing::WriteFile;

using Strings = std::vector<std::string>;

// Each test browses with the real directory list and file list, then adds to the pick list and
// checks both the visible names and PathList.
class PickListTest : public DriveFixture {
 protected:
  // Each test has a Data directory under drive C to browse into.
  PickListTest() { std::filesystem::create_directory(C("Data")); }

  // The window is shown so that clicks, key presses and list layout work.
  std::unique_ptr<Tmain> Make() {
    auto form = std::make_unique<Tmain>(hostFiles, machineClock, byteSource, Start(dialogs));
    form->show();
    return form;
  }

  // Moves the browser to directory and selects the named files there.
  static void Select(Tmain& form, const std::string& directory, const std::set<std::string>& names) {
    // Takes a drive-form path, such as C:\Data, as the directory list holds it.
    form.dirtree1->SetDirectory(directory);
    // Clears the earlier selection so that a second Select in one test starts fresh.
    form.filelist->clearSelection();
    for (int i = 0; i < form.filelist->Count(); ++i)
      if (names.count(form.filelist->Item(i)) != 0) form.filelist->SetSelected(i, true);
    // Every requested name must exist in the listed directory, or the selection count falls short.
    ASSERT_EQ(form.filelist->SelCount(), static_cast<int>(names.size())) << "in " << directory;
  }

  static Strings Items(const ListBox& box) { return box.Items(); }

  // A click on row of the pick list, as the user makes it.
  static void ClickRow(Tmain& form, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    ListBox& box = *form.pickedbox;
    // Scrolls first because the visual rectangle of a row outside the viewport lies off the
    // visible area, where a click would miss.
    box.scrollTo(box.model()->index(row, 0));
    QTest::mouseClick(box.viewport(), Qt::LeftButton, modifiers, box.visualRect(box.model()->index(row, 0)).center());
  }

  ScriptedDialogs dialogs;
};

// ---------------------------------------------------------------- full path

struct PathCase {
  const char* name;
  const char* directory;  // of the file list, as the directory list holds it
  const char* expected;   // the full path of x.txt picked there
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class FullPathTest : public PickListTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(FullPathTest, TheDirectoryAndTheNameMakeTheFullPath) {
  const PathCase& c = GetParam();
  TempDir d;
  // Maps drive D to a second temporary directory so a root other than C can be tested.
  hostFiles.SetDrives(DriveMap({{'C', c_.path()}, {'D', d.path()}}));
  std::filesystem::create_directories(C("Data/Old"));
  // x.txt exists in all four directories, so every case finds it.
  for (const std::string& dir : {c_.path(), C("Data"), C("Data/Old"), d.path()}) WriteFile(dir + "/x.txt", "x");
  auto form = Make();
  Select(*form, c.directory, {"x.txt"});

  form->BitBtn1->click();

  // The pick list shows only the bare name; the full path lives in PathList at the same position.
  EXPECT_EQ(Items(*form->pickedbox), Strings{"x.txt"});
  EXPECT_EQ(form->PathList().Paths(), Strings{c.expected});
}

// A drive root gives C:\x.txt with no doubled backslash. C:\Data gives C:\Data\x.txt with one
// separator added.
INSTANTIATE_TEST_SUITE_P(Cases, FullPathTest,
                         ::testing::Values(PathCase{"RootOfDriveC", "C:\\", "C:\\x.txt"},
                                           PathCase{"Subdirectory", "C:\\Data", "C:\\Data\\x.txt"},
                                           PathCase{"Deeper", "C:\\Data\\Old", "C:\\Data\\Old\\x.txt"},
                                           PathCase{"RootOfAnotherDrive", "D:\\", "D:\\x.txt"}),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- Add

TEST_F(PickListTest, OneAddAppendsTheSelectedNamesLastToFirst) {
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) WriteFile(C(name), name);
  auto form = Make();
  Select(*form, "C:\\", {"a.txt", "b.txt", "c.txt"});

  form->BitBtn1->click();

  // Three selected files come out c, b, a: each add appends from the last selected row to the
  // first.
  EXPECT_EQ(Items(*form->pickedbox), (Strings{"c.txt", "b.txt", "a.txt"}));
  EXPECT_EQ(form->PathList().Paths(), (Strings{"C:\\c.txt", "C:\\b.txt", "C:\\a.txt"}));
  EXPECT_EQ(form->status->Caption(), "file(s) added");
  // The busy cursor set during the add is gone again once the click returns.
  EXPECT_FALSE(ScreenCursor::Busy());
  EXPECT_TRUE(form->wipebutton->isEnabled());
  EXPECT_TRUE(form->Clear1->isEnabled());
  // The file list keeps its selection; the pick list selects nothing new.
  EXPECT_EQ(form->filelist->SelCount(), 3);
  EXPECT_EQ(form->pickedbox->SelCount(), 0);
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(PickListTest, AddWithNothingSelectedAppendsNothingButEnablesWipeAndClear) {
  WriteFile(C("a.txt"), "a");
  auto form = Make();
  Select(*form, "C:\\", {});

  form->BitBtn1->click();

  EXPECT_EQ(form->pickedbox->Count(), 0);
  EXPECT_TRUE(form->PathList().empty());
  EXPECT_EQ(form->status->Caption(), "file(s) added");
  EXPECT_TRUE(form->wipebutton->isEnabled());
  EXPECT_TRUE(form->Clear1->isEnabled());
  EXPECT_FALSE(form->Remove1->isEnabled());
  EXPECT_FALSE(form->deletebutton->isEnabled());
  // The sideways range of an empty list: no item, 20 pixels.
  EXPECT_EQ(form->pickedbox->HorizontalExtent(), 20);
}

// Repeated adds are not merged: each click appends b then a again, and both halves keep the
// duplicates in step.
TEST_F(PickListTest, TheSameSelectionAddedTwiceGivesEveryNameTwoItemsAndTwoEqualPaths) {
  for (const char* name : {"a.txt", "b.txt"}) WriteFile(C("Data/") + name, name);
  auto form = Make();
  Select(*form, "C:\\Data", {"a.txt", "b.txt"});

  form->BitBtn1->click();
  form->BitBtn1->click();

  EXPECT_EQ(Items(*form->pickedbox), (Strings{"b.txt", "a.txt", "b.txt", "a.txt"}));
  EXPECT_EQ(form->PathList().Paths(), (Strings{"C:\\Data\\b.txt", "C:\\Data\\a.txt", "C:\\Data\\b.txt", "C:\\Data\\a.txt"}));
}

// The path is built at add time from the directory then shown. Two files named x.txt keep
// different paths.
TEST_F(PickListTest, FilesOfSeveralDirectoriesKeepTheirOwnPaths) {
  WriteFile(C("x.txt"), "root");
  WriteFile(C("Data/x.txt"), "data");
  auto form = Make();
  Select(*form, "C:\\", {"x.txt"});
  form->BitBtn1->click();
  Select(*form, "C:\\Data", {"x.txt"});
  form->BitBtn1->click();

  EXPECT_EQ(Items(*form->pickedbox), (Strings{"x.txt", "x.txt"}));
  EXPECT_EQ(form->PathList().Paths(), (Strings{"C:\\x.txt", "C:\\Data\\x.txt"}));
}

// ---------------------------------------------------------------- drag and drop

TEST_F(PickListTest, OnlyADragFromTheFileListIsAccepted) {
  WriteFile(C("a.txt"), "a");
  auto form = Make();
  // Only the file list is a valid source; the directory list, the pick list itself, the drive list
  // and a null source are all refused.
  EXPECT_TRUE(form->pickedbox->AcceptsDropFrom(form->filelist));
  EXPECT_FALSE(form->pickedbox->AcceptsDropFrom(form->dirtree1));
  EXPECT_FALSE(form->pickedbox->AcceptsDropFrom(form->pickedbox));
  EXPECT_FALSE(form->pickedbox->AcceptsDropFrom(form->drivelist));
  EXPECT_FALSE(form->pickedbox->AcceptsDropFrom(nullptr));
  // Merely asking whether a drop is accepted changes neither half, the buttons nor the status
  // line.
  EXPECT_EQ(form->pickedbox->Count(), 0);
  EXPECT_TRUE(form->PathList().empty());
  EXPECT_FALSE(form->wipebutton->isEnabled());
  EXPECT_EQ(form->status->Caption(), "");
}

TEST_F(PickListTest, ADropFromTheFileListAddsEverySelectedFile) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteFile(C("Data/") + name, name);
  auto form = Make();
  Select(*form, "C:\\Data", {"a.txt", "c.txt"});

  ASSERT_TRUE(form->pickedbox->AcceptsDropFrom(form->filelist));
  form->pickedbox->DropFrom(form->filelist);

  // A drop appends like Add, last selected first: c then a.
  EXPECT_EQ(Items(*form->pickedbox), (Strings{"c.txt", "a.txt"}));
  EXPECT_EQ(form->PathList().Paths(), (Strings{"C:\\Data\\c.txt", "C:\\Data\\a.txt"}));
  EXPECT_EQ(form->status->Caption(), "file(s) added");
  EXPECT_TRUE(form->wipebutton->isEnabled());
  EXPECT_TRUE(form->Clear1->isEnabled());
}

// ---------------------------------------------------------------- sideways range

TEST_F(PickListTest, TheRangeIsTheWidestNamePlus20AndStaysAfterClearAndRemove) {
  // 94 characters, wide enough to need sideways scrolling.
  const std::string longName = std::string(90, 'w') + ".txt";
  for (const std::string& name : {std::string("a.txt"), longName, std::string("b.txt")}) WriteFile(C(name), name);
  auto form = Make();
  const QFontMetrics metrics(form->pickedbox->font());
  const int widest = metrics.horizontalAdvance(QString::fromStdString(longName));
  // Guarantees the scroll-bar case is really reached.
  ASSERT_GT(widest, form->pickedbox->viewport()->width());
  // Before any add the range is 0, not the 20 an empty add gives.
  ASSERT_EQ(form->pickedbox->HorizontalExtent(), 0);

  Select(*form, "C:\\", {"a.txt", longName});
  form->BitBtn1->click();
  // For a.txt and the long name the range is the long name's width plus 20.
  EXPECT_EQ(form->pickedbox->HorizontalExtent(), widest + 20);
  // The bar is forced on because the range exceeds the viewport width.
  EXPECT_EQ(form->pickedbox->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  // Scrolled to its end, the box shows the long name whole.
  QCoreApplication::processEvents();
  const QRect row = form->pickedbox->visualRect(form->pickedbox->model()->index(0, 0));
  EXPECT_GE(row.width(), widest);

  // Removing the long name leaves the range as the add set it.
  ClickRow(*form, 0);
  // The long name sorts after a.txt in the file list, so it is added first and lands at row 0.
  ASSERT_EQ(form->pickedbox->Item(0), longName);
  form->Remove1->trigger();
  ASSERT_EQ(Items(*form->pickedbox), Strings{"a.txt"});
  // Removing the widest item does not shrink the range.
  EXPECT_EQ(form->pickedbox->HorizontalExtent(), widest + 20);

  form->Clear1->trigger();
  // Clearing does not reset it either.
  EXPECT_EQ(form->pickedbox->HorizontalExtent(), widest + 20);

  // The next add measures again what the list then holds.
  Select(*form, "C:\\", {"b.txt"});
  form->BitBtn1->click();
  // After the clear only b.txt is held, so the range becomes b.txt's width plus 20.
  EXPECT_EQ(form->pickedbox->HorizontalExtent(), metrics.horizontalAdvance("b.txt") + 20);
  // The bar is switched off once the range fits the viewport.
  EXPECT_EQ(form->pickedbox->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

// ---------------------------------------------------------------- selection

struct SelectCase {
  const char* name;
  bool keyboard;
};

void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.name; }

class SelectionChangeTest : public PickListTest, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(SelectionChangeTest, EnablesRemoveAndFullPath) {
  for (const char* name : {"a.txt", "b.txt"}) WriteFile(C(name), name);
  auto form = Make();
  Select(*form, "C:\\", {"a.txt", "b.txt"});
  form->BitBtn1->click();
  ASSERT_FALSE(form->Remove1->isEnabled());
  // Selecting by the program is no change by the user.
  form->pickedbox->SetSelected(0, true);
  EXPECT_FALSE(form->Remove1->isEnabled());

  if (GetParam().keyboard) {
    form->pickedbox->setFocus();
    QCoreApplication::processEvents();  // the list lays its items out
    // End moves the current row to the last item, row 1, and selects it alone.
    QTest::keyClick(form->pickedbox, Qt::Key_End);
  } else {
    ClickRow(*form, 1);
  }

  // The user's action replaces the program's selection of row 0, leaving one selected row.
  ASSERT_EQ(form->pickedbox->SelCount(), 1);
  EXPECT_TRUE(form->pickedbox->Selected(1));
  EXPECT_TRUE(form->Remove1->isEnabled());
  EXPECT_TRUE(form->FullPath1->isEnabled());
  // A selection change leaves Delete as it was: off, since nothing has been wiped.
  EXPECT_FALSE(form->deletebutton->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectionChangeTest,
                         ::testing::Values(SelectCase{"Mouse", false}, SelectCase{"Keyboard", true}),
                         [](const ::testing::TestParamInfo<SelectCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- Remove

TEST_F(PickListTest, RemoveTakesTheSelectedItemsFromBothHalves) {
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) WriteFile(C(name), name);
  WriteFile(C("Data/b.txt"), "other b");
  auto form = Make();
  Select(*form, "C:\\", {"a.txt", "b.txt", "c.txt", "d.txt"});
  form->BitBtn1->click();
  Select(*form, "C:\\Data", {"b.txt"});
  form->BitBtn1->click();
  // The second add appends the b.txt of Data last, so the list holds two b.txt rows with different
  // paths.
  ASSERT_EQ(Items(*form->pickedbox), (Strings{"d.txt", "c.txt", "b.txt", "a.txt", "b.txt"}));

  // c.txt and the first b.txt (of C:\), chosen as the user does.
  ClickRow(*form, 1);
  // A control-click adds row 2 to the selection made by the plain click on row 1.
  ClickRow(*form, 2, Qt::ControlModifier);
  form->Remove1->trigger();

  // The removed rows are taken out of PathList at the same positions. The b.txt of Data survives,
  // which shows the halves are matched by index, not by name.
  EXPECT_EQ(Items(*form->pickedbox), (Strings{"d.txt", "a.txt", "b.txt"}));
  EXPECT_EQ(form->PathList().Paths(), (Strings{"C:\\d.txt", "C:\\a.txt", "C:\\Data\\b.txt"}));
  EXPECT_EQ(form->status->Caption(), "file name removed from list");
  // Items remain: nothing changes state.
  EXPECT_TRUE(form->Remove1->isEnabled());
  EXPECT_TRUE(form->Clear1->isEnabled());
  EXPECT_TRUE(form->wipebutton->isEnabled());
  EXPECT_TRUE(form->FullPath1->isEnabled());
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(PickListTest, RemoveWithNothingSelectedRemovesNothing) {
  for (const char* name : {"a.txt", "b.txt"}) WriteFile(C(name), name);
  auto form = Make();
  Select(*form, "C:\\", {"a.txt", "b.txt"});
  form->BitBtn1->click();
  // Selected, then deselected again: Remove is on with nothing selected.
  ClickRow(*form, 0);
  // A control-click on a selected row deselects it.
  ClickRow(*form, 0, Qt::ControlModifier);
  ASSERT_EQ(form->pickedbox->SelCount(), 0);
  ASSERT_TRUE(form->Remove1->isEnabled());

  form->Remove1->trigger();

  // Nothing is removed, yet the status message is still set.
  EXPECT_EQ(Items(*form->pickedbox), (Strings{"b.txt", "a.txt"}));
  EXPECT_EQ(form->PathList().Paths(), (Strings{"C:\\b.txt", "C:\\a.txt"}));
  EXPECT_EQ(form->status->Caption(), "file name removed from list");
  EXPECT_TRUE(form->Remove1->isEnabled());
  EXPECT_TRUE(form->wipebutton->isEnabled());
  EXPECT_TRUE(form->Clear1->isEnabled());
}

TEST_F(PickListTest, RemoveOnAnEmptyListDisablesWipeClearAndRemove) {
  auto form = Make();
  Select(*form, "C:\\", {});
  form->BitBtn1->click();  // an empty add: Wipe and Clear on
  // Forced on, since no user selection has enabled Remove in this test.
  form->Remove1->setEnabled(true);

  // Calls the handler directly, with the action as sender.
  form->Remove1Click(form->Remove1);

  EXPECT_EQ(form->status->Caption(), "file name removed from list");
  // An empty list after a remove disables Wipe, Clear and Remove, even when nothing was removed.
  EXPECT_FALSE(form->wipebutton->isEnabled());
  EXPECT_FALSE(form->Clear1->isEnabled());
  EXPECT_FALSE(form->Remove1->isEnabled());
}

struct LastItemCase {
  const char* name;
  bool deleteBefore;  // the state of Delete before the remove
};

void PrintTo(const LastItemCase& c, std::ostream* os) { *os << c.name; }

class RemoveLastItemTest : public PickListTest, public ::testing::WithParamInterface<LastItemCase> {};

TEST_P(RemoveLastItemTest, DisablesWipeClearRemoveAndFullPathButNotDelete) {
  WriteFile(C("a.txt"), "a");
  auto form = Make();
  Select(*form, "C:\\", {"a.txt"});
  form->BitBtn1->click();
  // Delete is forced to each state to show that removing the last item leaves it untouched either
  // way.
  form->deletebutton->setEnabled(GetParam().deleteBefore);
  ClickRow(*form, 0);

  form->Remove1->trigger();

  EXPECT_EQ(form->pickedbox->Count(), 0);
  EXPECT_TRUE(form->PathList().empty());
  EXPECT_FALSE(form->wipebutton->isEnabled());
  EXPECT_FALSE(form->Clear1->isEnabled());
  EXPECT_FALSE(form->Remove1->isEnabled());
  EXPECT_FALSE(form->FullPath1->isEnabled());
  EXPECT_EQ(form->deletebutton->isEnabled(), GetParam().deleteBefore);
  EXPECT_EQ(form->status->Caption(), "file name removed from list");
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoveLastItemTest,
                         ::testing::Values(LastItemCase{"DeleteOff", false}, LastItemCase{"DeleteOn", true}),
                         [](const ::testing::TestParamInfo<LastItemCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- Clear

TEST_F(PickListTest, ClearAfterAWipeAndAFurtherAddLeavesDeleteEnabled) {
  for (const char* name : {"a.txt", "b.txt"}) WriteFile(C(name), name);
  auto form = Make();
  Select(*form, "C:\\", {"a.txt"});
  form->BitBtn1->click();
  // A wipe turns Delete on, which the assert below relies on.
  form->wipebutton->click();
  ASSERT_TRUE(form->deletebutton->isEnabled());
  Select(*form, "C:\\", {"b.txt"});
  form->BitBtn1->click();
  // Row 1 is a.txt, added before b.txt, now below it.
  ClickRow(*form, 1);
  ASSERT_TRUE(form->FullPath1->isEnabled());

  form->Clear1->trigger();

  EXPECT_EQ(form->pickedbox->Count(), 0);
  EXPECT_TRUE(form->PathList().empty());
  EXPECT_EQ(form->status->Caption(), "cleared");
  EXPECT_FALSE(form->Clear1->isEnabled());
  EXPECT_FALSE(form->Remove1->isEnabled());
  EXPECT_FALSE(form->wipebutton->isEnabled());
  EXPECT_FALSE(form->FullPath1->isEnabled());
  // Clear disables the pick-list commands but leaves Delete as the wipe left it.
  EXPECT_TRUE(form->deletebutton->isEnabled());
}

// ---------------------------------------------------------------- Full Path

TEST_F(PickListTest, FullPathShowsThePathOfEverySelectedItemLastToFirst) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteFile(C("Data/") + name, name);
  auto form = Make();
  Select(*form, "C:\\Data", {"a.txt", "b.txt", "c.txt"});
  form->BitBtn1->click();
  ClickRow(*form, 0);
  // Rows 0 and 2 are c.txt and a.txt.
  ClickRow(*form, 2, Qt::ControlModifier);

  form->FullPath1->trigger();

  // One message per selected item, from the last selected row to the first: a.txt, then c.txt.
  EXPECT_EQ(dialogs.messages, (Strings{"C:\\Data\\a.txt", "C:\\Data\\c.txt"}));
  // Nothing else changes.
  EXPECT_EQ(Items(*form->pickedbox), (Strings{"c.txt", "b.txt", "a.txt"}));
  // The status line still shows what the add left there.
  EXPECT_EQ(form->status->Caption(), "file(s) added");
}

}  // namespace
}  // namespace kw
