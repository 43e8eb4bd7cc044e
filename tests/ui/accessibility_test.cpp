// What a screen reader is told: every control's accessible name and
// description, the drop-down lists' names, and the status line as a status
// bar whose text is read through its text interface (and as its value), each
// change announced.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <memory>
#include <string>
#include <vector>

#include "widgets/drive_combo_box.h"
#include "widgets/panel.h"
#include "widgets/spin_edit.h"
#include "support/drive_fixture.h"
#include "support/scripted_dialogs.h"
#include "ui/Aboutfrm.h"
#include "ui/about.h"
#include "ui/addlist.h"

namespace kw {
namespace {

using testing::DriveFixture;
using testing::ScriptedDialogs;

class AccessibilityTest : public DriveFixture {
 protected:
  ScriptedDialogs dialogs;
};

QString Text(QObject* object, QAccessible::Text text) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
  return iface != nullptr ? iface->text(text) : QStringLiteral("<no interface>");
}

struct Named {
  const char* control;
  const char* name;
  const char* description;  // nullptr: none shown by the window
};

const Named kNames[] = {
    {"dirtree1", "Directories", nullptr},
    {"filelist", "Files", nullptr},
    {"pickedbox", "Files to wipe", nullptr},
    {"SpinEdit1", "Wipe multiplier", "wipe the file this many times"},
    {"BitBtn1", "Add >>", nullptr},
    {"wipebutton", "Wipe", nullptr},
    {"wipereadonly", "Wipe Read Only", "forces wipe on read-only files"},
    {"deletebutton", "Delete", nullptr},
    {"Label4", "Wipe multiplier", nullptr},
    {"Label3", "Do not run any programs in the background", nullptr},
    {"Label1", "Select drive to wipe unused disk space", nullptr},
    {"Label2", "Wipe unused disk space", nullptr},
    {"wipeunused", "Go", "wipe-delete unused disk space"},
    {"TabSheet1", "Wipe File(s)", nullptr},
    {"TabSheet2", "Wipe Unused Disk Space", nullptr},
    {"status", "Status", nullptr},
};

TEST_F(AccessibilityTest, EveryControlHasTheNameItsCaptionOrLabelGivesAndTheHintAsDescription) {
  Tmain form(hostFiles, machineClock, byteSource, Start(dialogs));
  form.show();
  for (const Named& named : kNames) {
    SCOPED_TRACE(named.control);
    auto* widget = form.findChild<QWidget*>(named.control);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(Text(widget, QAccessible::Name).toStdString(), named.name);
    EXPECT_EQ(Text(widget, QAccessible::Description).toStdString(), named.description ? named.description : "");
  }
  // No control of the window is left without a name.
  for (QWidget* widget : form.findChildren<QWidget*>()) {
    if (widget->objectName().isEmpty() || widget->objectName().startsWith(QLatin1String("qt_"))) continue;
    if (widget->inherits("QComboBox")) continue;
    SCOPED_TRACE(widget->objectName().toStdString());
    EXPECT_FALSE(Text(widget, QAccessible::Name).isEmpty());
    EXPECT_FALSE(Text(widget, QAccessible::Name).contains(QLatin1Char('&')));
  }
  // The labels point screen readers at what they label. A drive box's name
  // is the drive it shows, as for every combo box on this desktop; its label
  // is its label relation.
  EXPECT_EQ(form.Label4->buddy(), static_cast<QWidget*>(form.SpinEdit1));
  EXPECT_EQ(form.Label1->buddy(), static_cast<QWidget*>(form.DriveComboBox1));
  EXPECT_EQ(form.Label2->buddy(), static_cast<QWidget*>(form.wipeunused));
  QAccessibleInterface* drives = QAccessible::queryAccessibleInterface(form.DriveComboBox1);
  ASSERT_NE(drives, nullptr);
  bool labelled = false;
  for (const auto& relation : drives->relations(QAccessible::Label))
    labelled = labelled || relation.first->text(QAccessible::Name) == form.Label1->text();
  EXPECT_TRUE(labelled);
  EXPECT_EQ(form.drivelist->accessibleName().toStdString(), "Drive");
}

TEST_F(AccessibilityTest, TheAboutWindowsControlsAreNamed) {
  auto* about = new Taboutform1();
  std::unique_ptr<Taboutform1> owner(about);
  EXPECT_EQ(Text(about, QAccessible::Name).toStdString(), "About");
  EXPECT_EQ(Text(about->BitBtn1, QAccessible::Name).toStdString(), "Close");
  EXPECT_EQ(Text(about->AboutForm1, QAccessible::Name).toStdString(), "Kestrane Wipe");
}

TEST_F(AccessibilityTest, TheStatusLineIsAStatusBarNamedStatusWhoseValueIsItsText) {
  Tmain form(hostFiles, machineClock, byteSource, Start(dialogs));
  form.show();
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(form.status);
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->role(), QAccessible::StatusBar);
  EXPECT_EQ(iface->text(QAccessible::Value).toStdString(), "");

  form.status->SetCaption("file(s) added");
  form.BitBtn1->click();  // Add: "adding selected files", then "file(s) added"
  EXPECT_EQ(iface->text(QAccessible::Name).toStdString(), "Status");
  EXPECT_EQ(iface->text(QAccessible::Value).toStdString(), "file(s) added");
}

// The announcement of each change goes out through the desktop's bridge,
// which the offscreen platform does not have: tests/desktop reads it over
// AT-SPI.
TEST_F(AccessibilityTest, TheStatusLinesTextIsReadThroughItsTextInterface) {
  Tmain form(hostFiles, machineClock, byteSource, Start(dialogs));
  form.show();
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(form.status);
  ASSERT_NE(iface, nullptr);
  QAccessibleTextInterface* text = iface->textInterface();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->characterCount(), 0);

  form.status->SetCaption("file(s) added");
  EXPECT_EQ(text->characterCount(), 13);
  EXPECT_EQ(text->text(0, text->characterCount()).toStdString(), "file(s) added");
  EXPECT_EQ(text->text(0, -1).toStdString(), "file(s) added");

  form.status->SetCaption("Vorlent(TM) operation finished");
  EXPECT_EQ(text->text(0, -1).toStdString(), "Vorlent(TM) operation finished");
  EXPECT_EQ(text->text(8, 11).toStdString(), "TM)");
  EXPECT_EQ(text->text(20, 999).toStdString(), "n finished");
  EXPECT_EQ(text->selectionCount(), 0);
  EXPECT_FALSE(text->characterRect(0).isEmpty());
  EXPECT_TRUE(text->characterRect(30).isEmpty());
}

// The multiplier's value as the Wipe command reads it from the text, and its
// range. (Its announcement of a change goes out through the desktop's
// bridge, which the offscreen platform does not have; xvfb.WipeTrace reads
// the value over AT-SPI before and after Up.)
TEST_F(AccessibilityTest, TheMultipliersValueIsTheNumberItsTextHolds) {
  Tmain form(hostFiles, machineClock, byteSource, Start(dialogs));
  form.show();
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(form.SpinEdit1);
  ASSERT_NE(iface, nullptr);
  QAccessibleValueInterface* value = iface->valueInterface();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->currentValue().toInt(), 2);
  EXPECT_EQ(value->minimumValue().toInt(), form.SpinEdit1->MinValue());
  EXPECT_EQ(value->maximumValue().toInt(), form.SpinEdit1->MaxValue());
  form.SpinEdit1->stepBy(1);
  EXPECT_EQ(value->currentValue().toInt(), 3);
  // A text that is no whole number counts as the minimum, for Wipe as here.
  form.SpinEdit1->SetText("x");
  EXPECT_EQ(value->currentValue().toInt(), form.SpinEdit1->MinValue());
  // Set by a screen reader: the text the window shows.
  value->setCurrentValue(5);
  EXPECT_EQ(form.SpinEdit1->Text(), "5");
}

TEST_F(AccessibilityTest, TheDriveBoxesDropDownListsAreNamedAsTheirBoxes) {
  Tmain form(hostFiles, machineClock, byteSource, Start(dialogs));
  form.show();
  for (QComboBox* box : {static_cast<QComboBox*>(form.drivelist), static_cast<QComboBox*>(form.DriveComboBox1)}) {
    SCOPED_TRACE(box->objectName().toStdString());
    EXPECT_FALSE(box->accessibleName().isEmpty());
    EXPECT_EQ(Text(box->view(), QAccessible::Name), box->accessibleName());
  }
}

}  // namespace
}  // namespace kw
