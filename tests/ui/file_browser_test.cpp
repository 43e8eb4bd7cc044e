// The browser controls on their own: the file list's selection and size
// limits, directories that vanish, the drive box, the list box's horizontal
// extent and drop hooks, and the spin edit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/io_error.h"
#include "widgets/directory_list_box.h"
#include "widgets/drive_combo_box.h"
#include "widgets/file_list_box.h"
#include "widgets/list_box.h"
#include "widgets/spin_edit.h"
#include "support/drive_fixture.h"
#include "support/scripted_dialogs.h"

namespace kw {
namespace {

using testing::DriveFixture;
using testing::ScriptedDialogs;
using testing::WriteFile;

class BrowserTest : public DriveFixture {
 protected:
  ScriptedDialogs dialogs;
};

// ---------------------------------------------------------------- file list

std::vector<int> SelectedRows(const ListBox& box) {
  // Collects the indices of the selected rows in ascending order, so a result compares directly
  // with the sorted vectors of a PressCase.
  std::vector<int> rows;
  for (int i = 0; i < box.Count(); ++i)
    if (box.Selected(i)) rows.push_back(i);
  return rows;
}

// One mouse-press case: the rows selected beforehand (the first by a plain click, the rest by
// Ctrl+clicks), the row pressed and its modifiers, and the selection expected between press and
// release and after the release.
struct PressCase {
  const char* name;
  std::vector<int> selectedBefore;
  int pressed;
  Qt::KeyboardModifiers modifiers;
  std::vector<int> selectedWhilePressed;
  std::vector<int> selectedAfter;  // after the release, without a drag
};

// Lets gtest name a failing case by its name rather than printing the struct's bytes.
void PrintTo(const PressCase& c, std::ostream* os) { *os << c.name; }

class FileListPressTest : public BrowserTest, public ::testing::WithParamInterface<PressCase> {};

TEST_P(FileListPressTest, APlainPressOnASelectedFileKeepsTheSelectionForDraggingAndAClickNarrowsIt) {
  const PressCase& c = GetParam();
  for (const char* name : {"a", "b", "c", "d", "e"}) WriteFile(C(name), name);
  FileListBox box(hostFiles);
  box.resize(200, 120);
  box.show();
  box.SetDirectory("C:\\");
  ASSERT_EQ(box.Count(), 5);
  // The centre of a row's visual rectangle in viewport coordinates, which is where the QTest mouse
  // events are sent.
  auto centre = [&](int row) { return box.visualRect(box.model()->index(row, 0)).center(); };
  // The selection before, made as a user makes it: a click, then Ctrl+clicks.
  for (std::size_t i = 0; i < c.selectedBefore.size(); ++i)
    QTest::mouseClick(box.viewport(), Qt::LeftButton, i == 0 ? Qt::NoModifier : Qt::ControlModifier,
                      centre(c.selectedBefore[i]));
  ASSERT_EQ(SelectedRows(box), c.selectedBefore);

  // The press alone must not narrow the selection. In PlainOnSelected, rows {0,2,3} with row 2
  // pressed stay {0,2,3} until the release, which leaves {2}.
  QTest::mousePress(box.viewport(), Qt::LeftButton, c.modifiers, centre(c.pressed));
  EXPECT_EQ(SelectedRows(box), c.selectedWhilePressed);
  QTest::mouseRelease(box.viewport(), Qt::LeftButton, c.modifiers, centre(c.pressed));
  EXPECT_EQ(SelectedRows(box), c.selectedAfter);

  // The next Shift+click extends from the file clicked last.
  QTest::mouseClick(box.viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(4));
  // The expected Shift range runs from the row last clicked to row 4. Pressed 2 gives {2,3,4}, and
  // pressed 4 gives {4}. Only the plain-press cases are checked against it.
  std::vector<int> range;
  for (int row = std::min(c.pressed, 4); row <= 4; ++row) range.push_back(row);
  if (c.modifiers == Qt::NoModifier) {
    EXPECT_EQ(SelectedRows(box), range);
  }
}

// The lambda turns each case's name into the test-name suffix. CtrlOnSelected toggles row 2 off
// only on the release, leaving {0,3}; ShiftExtends from row 1 to row 3 already shows {1,2,3} while
// pressed.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileListPressTest,
    ::testing::Values(PressCase{"PlainOnSelected", {0, 2, 3}, 2, Qt::NoModifier, {0, 2, 3}, {2}},
                      PressCase{"PlainOnTheOnlySelected", {1}, 1, Qt::NoModifier, {1}, {1}},
                      PressCase{"PlainOnUnselected", {0, 2, 3}, 4, Qt::NoModifier, {4}, {4}},
                      PressCase{"CtrlOnSelected", {0, 2, 3}, 2, Qt::ControlModifier, {0, 2, 3}, {0, 3}},
                      PressCase{"CtrlOnUnselected", {0, 2}, 4, Qt::ControlModifier, {0, 2, 4}, {0, 2, 4}},
                      PressCase{"ShiftExtends", {1}, 3, Qt::ShiftModifier, {1, 2, 3}, {1, 2, 3}}),
    [](const ::testing::TestParamInfo<PressCase>& info) { return std::string(info.param.name); });

TEST_F(BrowserTest, FileListTakesAHundredThousandFilesSortedOnce) {
  // On a tmpfs where there is one, so that making the files is quick.
  testing::TempDir big(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
  constexpr int kFiles = 100000;
  // The files are created in descending order, so the box's own sort is what puts them in order.
  // The six-digit zero padding makes the names' text order the same as their numeric order,
  // f000000 to f099999.
  for (int i = kFiles - 1; i >= 0; --i) {
    char name[32];
    std::snprintf(name, sizeof name, "/f%06d", i);
    const int fd = ::open((big.path() + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // Drive C now maps to the big temporary directory, so "C:\\" lists the hundred thousand files.
  hostFiles.SetDrives(DriveMap({{'C', big.path()}}));
  FileListBox box(hostFiles);
  box.resize(249, 145);
  box.show();
  box.SetDirectory("C:\\");
  ASSERT_EQ(box.Count(), kFiles);
  EXPECT_EQ(box.Item(0), "f000000");
  EXPECT_EQ(box.Item(kFiles - 1), "f099999");
  EXPECT_TRUE(std::is_sorted(box.Items().begin(), box.Items().end()));
  box.selectAll();
  EXPECT_EQ(box.SelCount(), kFiles);
  // grab() renders the whole widget into a pixmap, painting it with every row selected.
  box.grab();  // paints without trouble
}

TEST_F(BrowserTest, AVanishedDirectoryListsNothingAndCannotBeOpened) {
  std::filesystem::create_directories(C("gone/inner"));
  WriteFile(C("gone/file"), "x");
  DirectoryListBox tree(hostFiles);
  FileListBox files(hostFiles);
  tree.SetFileList(&files);
  tree.SetDirectory("C:\\gone");
  ASSERT_EQ(files.Count(), 1);

  std::filesystem::remove_all(C("gone"));
  // Update re-reads the removed directory; the box ends up empty instead of keeping the stale
  // single entry.
  files.Update();
  EXPECT_EQ(files.Count(), 0);
  // Opening the current entry again fails; the error reaches the handler, and
  // the boxes stay as they were.
  const int current = tree.currentIndex().row();
  // Guard must come back false here, and the ENOENT error text must reach the scripted dialogs as
  // the one message.
  EXPECT_FALSE(Guard([&] { tree.OpenEntry(current); }));
  EXPECT_EQ(dialogs.messages, (std::vector<std::string>{IoError(ENOENT).what()}));
  EXPECT_EQ(tree.Directory(), "C:\\gone");

  // A file list pointed at something that is no directory lists nothing.
  WriteFile(C("plain"), "x");
  // A regular file and the Q: drive both give an empty list rather than an error.
  files.SetDirectory("C:\\plain");
  EXPECT_EQ(files.Count(), 0);
  files.SetDirectory("Q:\\");
  EXPECT_EQ(files.Count(), 0);
}

TEST_F(BrowserTest, DirectoryListShowsParentsAndSubdirectoriesOfADeepDirectory) {
  std::filesystem::create_directories(C("one/two/three/alpha"));
  std::filesystem::create_directories(C("one/two/three/Beta"));
  std::filesystem::create_directories(C("one/two/three/.dot"));
  WriteFile(C("one/two/three/file"), "x");
  DirectoryListBox tree(hostFiles);
  tree.SetDirectory("C:\\one\\two\\three");
  struct Row {
    std::string text, path;
    int level;
    bool open;
  };
  // The root shows as "c:\\" while its path keeps "C:\\". The ancestors are open at levels 0 to 3
  // and the subdirectories are closed at level 4. ".dot" and the plain file are left out. alpha
  // comes before Beta, unlike plain byte order where 'B' (66) sorts before 'a' (97).
  const std::vector<Row> expected{{"c:\\", "C:\\", 0, true},
                                  {"one", "C:\\one", 1, true},
                                  {"two", "C:\\one\\two", 2, true},
                                  {"three", "C:\\one\\two\\three", 3, true},
                                  {"alpha", "C:\\one\\two\\three\\alpha", 4, false},
                                  {"Beta", "C:\\one\\two\\three\\Beta", 4, false}};
  ASSERT_EQ(tree.Count(), static_cast<int>(expected.size()));
  for (int i = 0; i < tree.Count(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tree.Entry(i).text, expected[i].text);
    EXPECT_EQ(tree.Entry(i).path, expected[i].path);
    EXPECT_EQ(tree.Entry(i).level, expected[i].level);
    EXPECT_EQ(tree.Entry(i).open, expected[i].open);
  }
  // The current row is the requested directory itself, not its first subdirectory.
  EXPECT_EQ(tree.currentIndex().row(), 3);
  // Opening an ancestor row moves the list to it and also changes the process's working directory
  // to that directory's host path.
  tree.OpenEntry(1);
  EXPECT_EQ(tree.Directory(), "C:\\one");
  EXPECT_EQ(Cwd(), C("one"));
}

// ---------------------------------------------------------------- drive box

TEST_F(BrowserTest, DriveBoxListsTheDrivesAndMovesItsDirectoryList) {
  testing::TempDir d;
  WriteFile(d / "on-d", "x");
  hostFiles.SetDrives(DriveMap({{'C', c()}, {'D', d.path()}}));
  // Started outside every drive: nothing chosen.
  ASSERT_EQ(::chdir("/"), 0);
  DriveComboBox drives(hostFiles);
  EXPECT_EQ(drives.Drive(), '\0');
  EXPECT_EQ(drives.count(), 2);

  DirectoryListBox tree(hostFiles);
  FileListBox files(hostFiles);
  tree.SetFileList(&files);
  drives.SetDirList(&tree);
  tree.SetDirectory("c:\\");
  // Setting the linked directory list updates the drive box, which reports the letter in lower
  // case.
  EXPECT_EQ(drives.Drive(), 'c');

  // Choosing a drive carries down the chain: the directory list goes to D:\\, the file list shows
  // on-d, and the working directory becomes D's host path.
  drives.SetDrive('D');
  EXPECT_EQ(drives.Drive(), 'd');
  EXPECT_EQ(tree.Directory(), "D:\\");
  EXPECT_EQ(files.Items(), (std::vector<std::string>{"on-d"}));
  EXPECT_EQ(Cwd(), d.path());
}

// ---------------------------------------------------------------- list box

TEST_F(BrowserTest, HorizontalExtentGivesAScrollBarOnlyBeyondTheClientWidth) {
  ListBox box;
  box.setGeometry(0, 0, 250, 322);
  box.show();
  // 200 'W' characters overflow a 250-pixel box, but without an extent no scroll bar appears.
  box.Add(std::string(200, 'W'));  // far wider than the box
  QApplication::processEvents();
  EXPECT_FALSE(box.horizontalScrollBar()->isVisible()) << "no extent set: no sideways scrolling";

  const int client = box.viewport()->width();
  box.SetHorizontalExtent(client + 120);
  QApplication::processEvents();
  EXPECT_TRUE(box.horizontalScrollBar()->isVisible());
  // The scroll range equals the extent minus the viewport width, here 120 pixels when the viewport
  // width is unchanged.
  EXPECT_EQ(box.horizontalScrollBar()->maximum(), box.HorizontalExtent() - box.viewport()->width());

  // An extent narrower than the viewport hides the bar again.
  box.SetHorizontalExtent(client - 10);
  QApplication::processEvents();
  EXPECT_FALSE(box.horizontalScrollBar()->isVisible());

  // Items coming and going leave the extent as it was set.
  box.SetHorizontalExtent(client + 50);
  // Clear and Add do not recompute or reset the extent; it stays at client + 50.
  box.Clear();
  box.Add("short");
  QApplication::processEvents();
  EXPECT_EQ(box.HorizontalExtent(), client + 50);
  EXPECT_TRUE(box.horizontalScrollBar()->isVisible());
}

TEST_F(BrowserTest, ListBoxMeasuresTextInItsOwnFont) {
  ListBox box;
  QFont font = box.font();
  font.setPixelSize(11);
  box.setFont(font);
  // Widths are measured in the box's current font, so doubling the pixel size from 11 to 22 widens
  // the same text. An empty string measures 0.
  const int small = box.TextWidth("a rather long file name.txt");
  font.setPixelSize(22);
  box.setFont(font);
  EXPECT_GT(box.TextWidth("a rather long file name.txt"), small);
  EXPECT_EQ(box.TextWidth(""), 0);
}

TEST_F(BrowserTest, ClickReportsTheUsersSelectionChangesOnly) {
  ListBox box;
  box.resize(200, 200);
  box.show();
  for (const char* item : {"one", "two", "three"}) box.Add(item);
  int clicks = 0;
  QObject::connect(&box, &ListBox::Click, [&] { ++clicks; });
  // Selecting through code emits no Click; only the mouse click and the Down key below count, one
  // each.
  box.SetSelected(1, true);
  EXPECT_EQ(clicks, 0);
  QTest::mouseClick(box.viewport(), Qt::LeftButton, {}, box.visualRect(box.model()->index(0, 0)).center());
  EXPECT_EQ(clicks, 1);
  QTest::keyClick(&box, Qt::Key_Down);
  EXPECT_EQ(clicks, 2);
  // Down from row 0 moves the selection to row 1 alone.
  EXPECT_EQ(SelectedRows(box), (std::vector<int>{1}));
}

TEST_F(BrowserTest, DropsAreRefusedUnlessAHandlerAcceptsTheirSource) {
  ListBox target;
  FileListBox files(hostFiles);
  DirectoryListBox tree(hostFiles);
  // With no OnDragOver handler set, every source is refused.
  EXPECT_FALSE(target.AcceptsDropFrom(&files));
  QObject* dropped = nullptr;
  target.OnDragOver = [&](QObject* source) { return source == &files; };
  target.OnDragDrop = [&](QObject* source) { dropped = source; };
  EXPECT_TRUE(target.AcceptsDropFrom(&files));
  EXPECT_FALSE(target.AcceptsDropFrom(&tree));
  target.DropFrom(&files);
  EXPECT_EQ(dropped, &files);
  // A drop handler that fails reports through the default error handler.
  target.OnDragDrop = [](QObject*) { throw IoError(EIO); };
  target.DropFrom(&files);
  EXPECT_EQ(dialogs.messages, (std::vector<std::string>{IoError(EIO).what()}));
}

// ---------------------------------------------------------------- spin edit

struct SpinCase {
  const char* typed;
  const char* text;  // what the field then holds
  int value;
};

// Quotes the typed text, so the empty case prints as "" rather than as nothing.
void PrintTo(const SpinCase& c, std::ostream* os) { *os << '"' << c.typed << '"'; }

class SpinEditTest : public BrowserTest, public ::testing::WithParamInterface<SpinCase> {};

TEST_P(SpinEditTest, TextIsKeptAsTypedAndReadAsAWholeNumber) {
  SpinEdit spin;
  spin.SetRange(1, 100);
  spin.SetMaxLength(3);
  spin.SetValue(2);
  spin.show();
  // Clearing the line edit first means the keys typed replace the preset 2 instead of appending to
  // it.
  spin.findChild<QLineEdit*>()->clear();
  QTest::keyClicks(&spin, GetParam().typed);
  EXPECT_EQ(spin.Text(), GetParam().text);
  EXPECT_EQ(spin.Value(), GetParam().value);
}

// MaxLength 3 cuts "1234" to "123", which is read clamped to 100. Text that is not a whole number
// in range reads as the minimum 1: "abc", "", "0", "-5", and "1x", which is not parsed as its
// leading 1.
INSTANTIATE_TEST_SUITE_P(Cases, SpinEditTest,
                         ::testing::Values(SpinCase{"7", "7", 7}, SpinCase{"100", "100", 100},
                                           SpinCase{"abc", "abc", 1}, SpinCase{"", "", 1},
                                           SpinCase{"1234", "123", 100}, SpinCase{"0", "0", 1},
                                           SpinCase{"-5", "-5", 1}, SpinCase{"1x", "1x", 1},
                                           SpinCase{"11", "11", 11}));

TEST_F(BrowserTest, SpinEditStepsWithinItsRange) {
  SpinEdit spin;
  spin.SetRange(1, 100);
  spin.SetValue(99);
  // Stepping from 99 twice stops at the range's maximum, 100.
  spin.stepBy(1);
  spin.stepBy(1);
  EXPECT_EQ(spin.Text(), "100");
  spin.SetText("nonsense");
  // "nonsense" reads as 1, and a step down from there stays at the minimum, 1.
  spin.stepBy(-1);
  EXPECT_EQ(spin.Text(), "1");
}

}  // namespace
}  // namespace kw
