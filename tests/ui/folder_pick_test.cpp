// Folders in the main window, offscreen: picked by "Add Folder" from the
// directory list, by --add and by a drop; shown as "name\"; a drive's root
// and the home directory refused; Wipe asks once with the counts and
// overwrites the tree, Delete removes it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/fixtures.h"
#include "common/hooked_files.h"
#include "engine/folder_plan.h"
#include "startup/command_line.h"
#include "terminal/application.h"
#include "widgets/directory_list_box.h"
#include "widgets/list_box.h"
#include "widgets/panel.h"
#include "desktop/screen.h"
#include "support/drive_fixture.h"
#include "support/scripted_dialogs.h"
#include "ui/addlist.h"

namespace kw {
namespace {

using testing::ReadFile;
using testing::WriteFile;
using Strings = std::vector<std::string>;

// True only for content that is non-empty, a whole number of 32768-byte blocks, and free of bytes
// equal to 0 or above 240. The untouched "aaa" (3 bytes) fails the size test.
bool Overwritten(const std::string& bytes) {
  if (bytes.empty() || bytes.size() % 32768 != 0) return false;
  for (unsigned char b : bytes)
    if (b == 0 || b > 240) return false;
  return true;
}

// The tree under Photos holds a.jpg (3 bytes), 2026/b.jpg (5 bytes) and a link to outside.txt,
// which lies outside the folder. Because C:\\home is set as the home directory, Add Folder refuses
// it.
class FolderPickTest : public testing::DriveFixture {
 protected:
  FolderPickTest() {
    std::filesystem::create_directories(C("Photos/2026"));
    std::filesystem::create_directories(C("home"));
    WriteFile(C("Photos/a.jpg"), "aaa");
    WriteFile(C("Photos/2026/b.jpg"), "bbbbb");
    WriteFile(C("outside.txt"), "outside");
    std::filesystem::create_symlink(C("outside.txt"), C("Photos/link"));
    homeDirectory = C("home");
  }
  // Clears the busy cursor and the application's main form, which Make set, so neither outlasts
  // the test.
  ~FolderPickTest() override {
    ScreenCursor::SetBusy(false);
    Application::SetMainForm(nullptr);
  }
  std::unique_ptr<Tmain> Make(std::vector<std::string> added = {}) {
    auto form = std::make_unique<Tmain>(files, machineClock, byteSource, Start(dialogs, std::move(added)));
    Application::SetMainForm(form.get());
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    return form;
  }
  // Three rounds of event processing let the window run work it posted for later, such as its
  // message boxes.
  static void Settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  // Opens the directory list's entry named name.
  static void OpenInDirectoryList(Tmain& form, const std::string& name) {
    for (int i = 0; i < form.dirtree1->Count(); ++i) {
      if (form.dirtree1->Entry(i).text == name) {
        form.dirtree1->OpenEntry(i);
        return;
      }
    }
    ADD_FAILURE() << name << " is not in the directory list";
  }

  testing::HookedFiles files{DrivesOfC()};
  testing::ScriptedDialogs dialogs;
};

TEST_F(FolderPickTest, AddFolderPicksTheDirectoryListsFolderAndRefusesARoot) {
  auto form = Make();
  // The directory list starts at C:\\, so the first Add Folder is refused and nothing is added.
  form->AddFolder1->trigger();
  EXPECT_EQ(dialogs.messages, Strings{"C:\\ is a drive's root or home: pick the folders inside it"});
  EXPECT_EQ(form->pickedbox->Count(), 0);
  dialogs.messages.clear();
  OpenInDirectoryList(*form, "home");
  form->AddFolder1->trigger();
  EXPECT_EQ(dialogs.messages, Strings{"C:\\home is a drive's root or home: pick the folders inside it"});
  form->dirtree1->SetDirectory("C:\\Photos");
  form->AddFolder1->trigger();
  EXPECT_EQ(form->pickedbox->Items(), Strings{"Photos\\"});
  ASSERT_EQ(form->PathList().size(), 1u);
  EXPECT_EQ(form->PathList()[0].path, "C:\\Photos");
  EXPECT_TRUE(form->PathList()[0].folder);
  // The recorded identity must equal the one the file system reports for C:\\Photos at pick time.
  NameIdentity identity;
  ASSERT_FALSE(files.IdentifyName("C:\\Photos", identity));
  EXPECT_TRUE(form->PathList()[0].identity == std::optional(identity));
  EXPECT_TRUE(form->wipebutton->isEnabled());
}

TEST_F(FolderPickTest, AddArgumentsTakeAFolderAndRefuseTheRootAndHome) {
  auto form = Make(ParseCommandLine({"kestrane-wipe", "--add", "Photos", c(), C("home")}).files);
  Settle();
  EXPECT_EQ(form->pickedbox->Items(), Strings{"Photos\\"});
  // Both refusals come in a single message, joined by a newline, with the names as given on the
  // command line.
  EXPECT_EQ(dialogs.messages, Strings{c() + " is a drive's root or home: pick the folders inside it\n" + C("home") +
                                      " is a drive's root or home: pick the folders inside it"});
}

TEST_F(FolderPickTest, WipeAsksOnceOverwritesTheTreeAndDeleteRemovesIt) {
  auto form = Make();
  form->dirtree1->SetDirectory("C:\\Photos");
  form->AddFolder1->trigger();
  dialogs.Answer(true);
  form->wipebutton->click();
  Settle();
  // One question with the counts: 2 files, 3 + 5 = 8 bytes, and 1. The link is not counted as a
  // file.
  EXPECT_EQ(dialogs.confirmations, Strings{FolderQuestion(2, 8, 1)});
  EXPECT_TRUE(Overwritten(ReadFile(C("Photos/a.jpg"))));
  EXPECT_TRUE(Overwritten(ReadFile(C("Photos/2026/b.jpg"))));
  // The link is not followed, so outside.txt keeps its bytes both after Wipe and after Delete.
  EXPECT_EQ(ReadFile(C("outside.txt")), "outside");
  EXPECT_EQ(form->status->Caption(), "Vorlent(TM) operation finished");
  ASSERT_TRUE(form->deletebutton->isEnabled());
  form->deletebutton->click();
  Settle();
  // symlink_status reports the path as it is, without following links, so this checks that Photos
  // itself is gone.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(C("Photos"))));
  EXPECT_EQ(ReadFile(C("outside.txt")), "outside");
  EXPECT_TRUE(dialogs.messages.empty()) << ::testing::PrintToString(dialogs.messages);
  EXPECT_EQ(form->status->Caption(), "delete operation finished");
}

TEST_F(FolderPickTest, CancelWritesNothingAndKeepsThePickList) {
  auto form = Make();
  form->dirtree1->SetDirectory("C:\\Photos");
  form->AddFolder1->trigger();
  dialogs.Answer(false);
  form->wipebutton->click();
  Settle();
  // After Cancel, a.jpg is untouched, the folder stays picked, Wipe stays enabled, Delete stays
  // disabled and the cursor is no longer busy.
  EXPECT_EQ(ReadFile(C("Photos/a.jpg")), "aaa");
  EXPECT_EQ(form->pickedbox->Count(), 1);
  EXPECT_TRUE(form->wipebutton->isEnabled());
  EXPECT_FALSE(form->deletebutton->isEnabled());
  EXPECT_FALSE(ScreenCursor::Busy());
}

}  // namespace
}  // namespace kw
