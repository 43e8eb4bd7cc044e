// The main window on real widgets: its layout, its enable states, the
// default button, and the window's own commands (Exit, Clear Clipboard, Help,
// About).

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <memory>
#include <set>

#include "widgets/directory_list_box.h"
#include "widgets/drive_combo_box.h"
#include "widgets/file_list_box.h"
#include "widgets/list_box.h"
#include "widgets/panel.h"
#include "widgets/spin_edit.h"
#include "support/drive_fixture.h"
#include "support/scripted_dialogs.h"
#include "ui/about.h"
#include "ui/addlist.h"

namespace kw {
namespace {

using testing::DriveFixture;
using testing::RecordingShell;
using testing::ScriptedDialogs;

// Each test gets a main window built on the drive fixture's host files, clock and byte source,
// plus whatever Start makes of the scripted dialogs. Tests then read dialogs.messages to check
// that a command showed nothing.
class MainWindowTest : public DriveFixture {
 protected:
  // Each call builds a fresh window that is not shown. Tests that check geometry, focus or keys
  // call show themselves before measuring.
  std::unique_ptr<Tmain> Make() {
    return std::make_unique<Tmain>(hostFiles, machineClock, byteSource, Start(dialogs));
  }
  // Shared by every window Make builds within one test, so messages from any of them collect here.
  ScriptedDialogs dialogs;
};

// ---------------------------------------------------------------- layout

struct Place {
  // Object name, looked up with findChild among all descendants of the form.
  const char* name;
  // Any value other than "client" is the object name of a tab page, found the same way as the
  // control.
  const char* parent;  // "client" for the window's client area
  // Expected geometry in the parent's coordinates, in pixels.
  QRect rect;
  const char* caption;  // nullptr: the control has none
};

// One row per control. The test checks the parent, the geometry, the caption and that the caption
// fits. status has an empty caption rather than none, so its caption is still compared, and an
// empty string always fits.
const Place kPlaces[] = {
    {"status", "client", {0, 409, 531, 17}, ""},
    {"PageControl1", "client", {0, 0, 529, 409}, nullptr},
    {"drivelist", "TabSheet1", {8, 8, 249, 19}, nullptr},
    {"dirtree1", "TabSheet1", {8, 32, 249, 145}, nullptr},
    {"filelist", "TabSheet1", {8, 184, 249, 145}, nullptr},
    {"pickedbox", "TabSheet1", {264, 7, 250, 322}, nullptr},
    {"SpinEdit1", "TabSheet1", {8, 335, 50, 22}, nullptr},
    {"Label4", "TabSheet1", {8, 363, 68, 13}, "Wipe multiplier"},
    {"BitBtn1", "TabSheet1", {208, 335, 50, 22}, "&Add >>"},
    {"wipebutton", "TabSheet1", {264, 335, 50, 22}, "&Wipe"},
    {"wipereadonly", "TabSheet1", {336, 339, 97, 17}, "Wipe &Read Only"},
    {"deletebutton", "TabSheet1", {464, 335, 50, 22}, "&Delete"},
    {"Label3", "TabSheet2", {128, 53, 255, 16}, "Do not run any programs in the background"},
    {"Label1", "TabSheet2", {24, 156, 185, 13}, "Select drive to wipe unused disk space"},
    {"DriveComboBox1", "TabSheet2", {224, 154, 200, 19}, nullptr},
    {"Label2", "TabSheet2", {92, 214, 117, 13}, "Wipe unused disk space"},
    {"wipeunused", "TabSheet2", {224, 209, 200, 25}, "&Go"},
};

// Labels and all abstract buttons, check boxes included, give their text. Any other widget gives
// an empty string, so a caption row for a control of another kind would fail the compare.
QString CaptionOf(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  return {};
}

// The form is shown first so that every page and control has its laid-out geometry before it is
// read.
TEST_F(MainWindowTest, EveryControlHasItsPlaceCaptionAndFont) {
  auto form = Make();
  form->show();
  for (const Place& place : kPlaces) {
    SCOPED_TRACE(place.name);
    auto* widget = form->findChild<QWidget*>(place.name);
    ASSERT_NE(widget, nullptr);
    // The "client" parent maps to the central widget. Other parents are looked up by name, like
    // the controls themselves.
    QWidget* parent =
        std::string(place.parent) == "client" ? form->centralWidget() : form->findChild<QWidget*>(place.parent);
    ASSERT_NE(parent, nullptr);
    // This compares the direct parent, not any ancestor, so a control wrapped in an extra
    // container fails here even if its position looks right.
    EXPECT_EQ(widget->parentWidget(), parent);
    EXPECT_EQ(widget->geometry(), place.rect);
    // Nothing hangs over the edge of its page.
    EXPECT_TRUE(parent->rect().contains(widget->geometry()))
        << "parent is " << parent->width() << "x" << parent->height();
    // Rows with a null caption skip both the text compare and the fit check, but still get the
    // font check below.
    if (place.caption != nullptr) {
      EXPECT_EQ(CaptionOf(widget).toStdString(), place.caption);
      // The whole caption shows, in whatever face stands for the layout's.
      QString plain = CaptionOf(widget);
      // An ampersand marks the mnemonic letter and is not drawn, so it takes no width: "&Add >>"
      // is measured as "Add >>".
      plain.remove('&');
      int room = widget->width();
      // A check box draws its indicator and a gap before the text, so the room for the caption is
      // the width less both metrics. wipereadonly is the only check box in the table, with 97
      // pixels in all.
      if (qobject_cast<QCheckBox*>(widget) != nullptr)
        room -= widget->style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                widget->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
      EXPECT_LE(QFontMetrics(widget->font()).horizontalAdvance(plain), room);
    }
    // Label3 is the one control in a 13-pixel face; every other row expects 11. pixelSize returns
    // -1 for a font sized in points, so this also requires sizes set in pixels.
    EXPECT_EQ(widget->font().pixelSize(), std::string(place.name) == "Label3" ? 13 : 11);
  }
  EXPECT_EQ(form->PageControl1->tabText(0).toStdString(), "Wipe File(s)");
  EXPECT_EQ(form->PageControl1->tabText(1).toStdString(), "Wipe Unused Disk Space");
}

// Colours are read from the Active group, the one used while the window has focus.
TEST_F(MainWindowTest, ColoursAndHintsAreThoseOfTheLayout) {
  auto form = Make();
  auto text = [](QWidget* w, QPalette::ColorRole role) { return w->palette().color(QPalette::Active, role); };
  EXPECT_EQ(text(form->BitBtn1, QPalette::ButtonText), QColor(0, 0x80, 0));
  EXPECT_EQ(text(form->wipebutton, QPalette::ButtonText), QColor(0xFF, 0, 0));
  EXPECT_EQ(text(form->deletebutton, QPalette::ButtonText), QColor(0xFF, 0, 0));
  EXPECT_EQ(text(form->Label3, QPalette::WindowText), QColor(0xFF, 0, 0));
  EXPECT_EQ(text(form->pickedbox, QPalette::Text), QColor(0, 0, 0));
  // A disabled red button is drawn greyed like any other.
  EXPECT_NE(form->wipebutton->palette().color(QPalette::Disabled, QPalette::ButtonText), QColor(0xFF, 0, 0));

  // Collects "name: hint" pairs from every descendant, skipping unnamed widgets. The set must
  // match exactly, so a hint on any other named widget fails the test.
  std::set<std::string> hinted;
  for (QWidget* widget : form->findChildren<QWidget*>())
    if (!widget->toolTip().isEmpty() && !widget->objectName().isEmpty())
      hinted.insert(widget->objectName().toStdString() + ": " + widget->toolTip().toStdString());
  EXPECT_EQ(hinted, (std::set<std::string>{"SpinEdit1: wipe the file this many times",
                                           "wipereadonly: forces wipe on read-only files",
                                           "wipeunused: wipe-delete unused disk space"}));
}

TEST_F(MainWindowTest, ClientAreaIsFixedAndTheWindowCannotBeMaximised) {
  auto form = Make();
  form->show();
  // 426 is the page control's 409 pixels plus the status line's 17 stacked below it at y 409. The
  // width is the status line's 531.
  EXPECT_EQ(form->centralWidget()->size(), QSize(531, 426));
  // Equal minimum and maximum sizes fix the window. The size check then requires the window to sit
  // at that one size.
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  EXPECT_EQ(form->size(), form->minimumSize());
  EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(form->windowFlags() & Qt::WindowSystemMenuHint);
  // The icon comes from the program's resources.
  EXPECT_TRUE(form->windowIcon().availableSizes().contains(QSize(32, 32)));
}

// The order in which Tab visits the controls of each page.
TEST_F(MainWindowTest, KeyboardOrderOfEachPage) {
  auto form = Make();
  // Walks the focus chain once round from the first expected control. Each listed control is kept
  // where it is first met; unlisted widgets and repeats are ignored. The walk ends on returning to
  // the start, so the result holds only the listed controls the chain reaches.
  auto order = [&](std::vector<QWidget*> controls) {
    std::vector<QWidget*> seen;
    QWidget* widget = controls.front();
    do {
      if (std::find(controls.begin(), controls.end(), widget) != controls.end() &&
          std::find(seen.begin(), seen.end(), widget) == seen.end())
        seen.push_back(widget);
      widget = widget->nextInFocusChain();
    } while (widget != controls.front());
    return seen;
  };
  const std::vector<QWidget*> page1{form->pickedbox,    form->SpinEdit1, form->wipebutton,
                                    form->deletebutton, form->BitBtn1,   form->wipereadonly,
                                    form->drivelist,    form->dirtree1,  form->filelist};
  // Equality requires all nine controls to be reached and Tab to meet them in exactly this order.
  EXPECT_EQ(order(page1), page1);
  const std::vector<QWidget*> page2{form->DriveComboBox1, form->wipeunused};
  EXPECT_EQ(order(page2), page2);
}

TEST_F(MainWindowTest, MenuItemsInTheirMenusWithoutShortcuts) {
  auto form = Make();
  struct Item {
    QMenu* menu;
    QAction* action;
    const char* caption;
  };
  const Item items[] = {
      {form->File1, form->WipeDeleteClipboard1, "&Clear Clipboard"},
      {form->File1, form->Exit1, "E&xit"},
      {form->Selection1, form->Remove1, "&Remove"},
      {form->Selection1, form->Clear1, "&Clear"},
      {form->Selection1, form->FullPath1, "&Full Path"},
      {form->Selection1, form->AddFolder1, "Add F&older"},
      {form->Help1, form->About1, "&About"},
      {form->Help1, form->Help2, "&Help"},
  };
  for (const Item& item : items) {
    SCOPED_TRACE(item.caption);
    // Membership is checked on the menu's own action list, so an item placed in the wrong menu
    // fails even with the right caption.
    EXPECT_TRUE(item.menu->actions().contains(item.action));
    EXPECT_EQ(item.action->text().toStdString(), item.caption);
    // An empty key sequence: no item has a keyboard shortcut, only its mnemonic letter.
    EXPECT_TRUE(item.action->shortcut().isEmpty());
  }
  QStringList titles;
  // The menu bar's top-level actions carry the menu titles in bar order.
  for (QAction* top : form->MainMenu1->actions()) titles << top->text();
  EXPECT_EQ(titles, (QStringList{"&File", "&Selection", "&Help"}));
}

// ---------------------------------------------------------------- states

TEST_F(MainWindowTest, EnableStatesAtCreation) {
  auto form = Make();
  struct State {
    const char* name;
    bool enabled;
  };
  const State states[] = {
      {"wipebutton", false}, {"deletebutton", false}, {"Remove1", false}, {"Clear1", false},
      {"FullPath1", false},  {"wipeunused", true},    {"BitBtn1", true},  {"WipeDeleteClipboard1", true},
      {"Exit1", true},       {"About1", true},        {"Help2", true},    {"AddFolder1", true},
  };
  for (const State& state : states) {
    SCOPED_TRACE(state.name);
    // Menu items are actions, not widgets, so the name is tried as an action first and only
    // otherwise looked up as a widget.
    if (auto* action = form->findChild<QAction*>(state.name)) {
      EXPECT_EQ(action->isEnabled(), state.enabled);
    } else {
      auto* widget = form->findChild<QWidget*>(state.name);
      ASSERT_NE(widget, nullptr);
      EXPECT_EQ(widget->isEnabled(), state.enabled);
    }
  }
  EXPECT_EQ(form->status->Caption(), "");
  EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheet1);
  // The spin edit starts at 2, as its text.
  EXPECT_EQ(form->SpinEdit1->Text(), "2");
  EXPECT_TRUE(form->wipereadonly->isChecked());
  EXPECT_EQ(form->pickedbox->Count(), 0);
  EXPECT_TRUE(dialogs.messages.empty());
}

// ---------------------------------------------------------------- Enter

struct EnterCase {
  // Case name, used both as the gtest parameter name and in failure output.
  const char* name;
  const char* focus;  // the control that gets the key
  bool wipeEnabled;
  // Index of the tab page made current before the key.
  int page;
  Qt::Key key;
  // Expected count of clicked signals from the wipe button after one key press.
  int wipeClicks;
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const EnterCase& c, std::ostream* os) { *os << c.name; }

class DefaultButtonTest : public MainWindowTest, public ::testing::WithParamInterface<EnterCase> {};

TEST_P(DefaultButtonTest, EnterClicksWipeOnlyWhileEnabledOnTheFirstPage) {
  const EnterCase& c = GetParam();
  auto form = Make();
  form->show();
  int clicks = 0;
  // Counts clicked signals, so a press that reaches the button some other way still shows up.
  QObject::connect(form->wipebutton, &QPushButton::clicked, [&] { ++clicks; });
  // Sets the state directly, independent of whatever normally enables the button.
  form->wipebutton->setEnabled(c.wipeEnabled);
  form->PageControl1->setCurrentIndex(c.page);
  auto* target = form->findChild<QWidget*>(c.focus);
  ASSERT_NE(target, nullptr);
  // Focus is taken only by a shown window, hence the show above.
  target->setFocus();
  QTest::keyClick(target, c.key);
  EXPECT_EQ(clicks, c.wipeClicks);
  // The wipe button stays the default in every case, including on the second page and while
  // disabled. Being the default alone therefore does not decide whether Enter clicks it.
  EXPECT_TRUE(form->wipebutton->isDefault());
}

// The generator names each test by its case name, so names must be unique and made only of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultButtonTest,
    ::testing::Values(EnterCase{"PickList", "pickedbox", true, 0, Qt::Key_Return, 1},
                      EnterCase{"PickListKeypadEnter", "pickedbox", true, 0, Qt::Key_Enter, 1},
                      EnterCase{"WipeDisabled", "pickedbox", false, 0, Qt::Key_Return, 0},
                      EnterCase{"SecondPage", "DriveComboBox1", true, 1, Qt::Key_Return, 0},
                      EnterCase{"SpinEdit", "SpinEdit1", true, 0, Qt::Key_Return, 1},
                      EnterCase{"CheckBox", "wipereadonly", true, 0, Qt::Key_Return, 1},
                      EnterCase{"FileList", "filelist", true, 0, Qt::Key_Return, 1},
                      // These take Enter for themselves.
                      EnterCase{"DirectoryListOpens", "dirtree1", true, 0, Qt::Key_Return, 0},
                      EnterCase{"FocusedButtonClicksItself", "BitBtn1", true, 0, Qt::Key_Return, 0}),
    [](const ::testing::TestParamInfo<EnterCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- commands

TEST_F(MainWindowTest, ExitEndsTheMessageLoop) {
  Tmain* form = nullptr;
  // CreateForm fills form through its reference. The test checks that Application::MainForm is
  // null once the form is deleted.
  Application::CreateForm(form, hostFiles, machineClock, byteSource, Start(dialogs));
  // Should Exit not end the loop, the second timer ends it with status 1.
  QTimer::singleShot(0, form, [form] {
    form->Exit1->trigger();
    QTimer::singleShot(0, [] { QCoreApplication::exit(1); });
  });
  // Run returns the status the loop ended with.
  EXPECT_EQ(Application::Run(), 0);
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(Application::Terminated());
  delete form;
  EXPECT_EQ(Application::MainForm(), nullptr);
}

TEST_F(MainWindowTest, ClearClipboardEmptiesEveryFormat) {
  auto form = Make();
  QClipboard* clipboard = QGuiApplication::clipboard();
  // setMimeData takes ownership of data, so the test never deletes it.
  auto* data = new QMimeData;
  data->setText("secret");
  data->setHtml("<b>secret</b>");
  data->setImageData(QImage(4, 4, QImage::Format_RGB32));
  // A private format alongside the standard ones, so clearing only text, HTML and image data would
  // leave something behind.
  data->setData("application/x-kestrane-test", "secret");
  clipboard->setMimeData(data);
  ASSERT_NE(clipboard->mimeData(), nullptr);
  ASSERT_FALSE(clipboard->mimeData()->formats().isEmpty());

  form->WipeDeleteClipboard1->trigger();

  const QMimeData* left = clipboard->mimeData();
  // Either no data at all or data with no formats counts as empty.
  EXPECT_TRUE(left == nullptr || left->formats().isEmpty()) << left->formats().join(", ").toStdString();
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_EQ(form->status->Caption(), "");
}

struct HelpCase {
  const char* name;
  const char* programFile;  // below drive C, or below a directory on no drive
  // Expected ExeDir in drive form, with backslashes and a trailing separator.
  const char* exeDir;
  bool onNoDrive = false;
};

void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.name; }

class HelpTest : public MainWindowTest, public ::testing::WithParamInterface<HelpCase> {
 protected:
  // Root used when onNoDrive is set, a directory that no drive maps to, per the case comment.
  testing::TempDir outside_;
};

// The help file is named by its host path beside the program file, so that
// it is found whichever directory the opener starts in.
TEST_P(HelpTest, AsksTheShellToOpenTheHelpFileBesideTheProgram) {
  // The program file is placed below drive C's host directory, or below outside_ for the no-drive
  // case.
  const std::string programFile = (GetParam().onNoDrive ? outside_.path() : c()) + "/" + GetParam().programFile;
  const std::string programDirectory = std::filesystem::path(programFile).parent_path().string();
  std::filesystem::create_directories(programDirectory);
  // Must be set before Make: ExeDir is read straight after construction.
  this->programFile = programFile;
  auto form = Make();
  EXPECT_EQ(form->ExeDir, GetParam().exeDir);
  form->Help2->trigger();
  ASSERT_EQ(shell.calls.size(), 1u);
  // Exactly one call is expected, with the help file's host path beside the program, paired with
  // the expected ExeDir.
  EXPECT_EQ(shell.calls[0], (RecordingShell::Call{programDirectory + "/tovrin.hlp", GetParam().exeDir}));
  EXPECT_TRUE(dialogs.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, HelpTest,
                         ::testing::Values(HelpCase{"Subdirectory", "bin/kestrane-wipe", "C:\\bin\\"},
                                           HelpCase{"Deeper", "opt/kw/bin/kestrane-wipe", "C:\\opt\\kw\\bin\\"},
                                           HelpCase{"RootOfTheDrive", "kestrane-wipe", "C:\\"},
                                           // No drive holds the program: ExeDir is empty.
                                           HelpCase{"ProgramOnNoDrive", "bin/kestrane-wipe", "", true}),
                         [](const ::testing::TestParamInfo<HelpCase>& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, AboutOpensANewWindowEachTime) {
  auto form = Make();
  form->About1->trigger();
  // aboutform1 is reassigned on each trigger, so the first window is kept here before the second
  // trigger.
  Taboutform1* first = aboutform1;
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  form->About1->trigger();
  ASSERT_NE(aboutform1, nullptr);
  EXPECT_NE(aboutform1, first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_TRUE(aboutform1->isVisible());
  // Closing an about window leaves the main window and the program alone.
  first->close();
  EXPECT_FALSE(Application::Terminated());
  // The test owns both about windows and deletes them itself.
  delete aboutform1;
  delete first;
}

}  // namespace
}  // namespace kw
