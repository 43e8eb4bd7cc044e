// Wipe in the main window when the file layer fails part-way, on the scripted
// file system: no device is mounted or filled, and any one call (an open, the
// third write, the twelfth sync, a close) can be made to fail. What the user
// is shown, where the command stops, and that no file is left open.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <cerrno>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/scripted_files.h"
#include "platform/drive_map.h"
#include "widgets/directory_list_box.h"
#include "widgets/file_list_box.h"
#include "widgets/panel.h"
#include "desktop/screen.h"
#include "support/drive_fixture.h"
#include "support/scripted_dialogs.h"
#include "ui/addlist.h"

namespace kw {
namespace {

using testing::Call;
using testing::Fault;
using testing::ScriptedFiles;

using Strings = std::vector<std::string>;

// The calls one file gets: the open, `passes` passes of two blocks each
// (a sync that fails is logged like one that does not), then `writes` more
// writes (the last of them the one that failed), then the close.
Strings Log(int passes, int writes = 0) {
  Strings calls{"open"};
  for (int pass = 1; pass <= passes; ++pass) {
    calls.push_back("write x2");
    calls.push_back("sync");
  }
  if (writes > 0) calls.push_back("write x" + std::to_string(writes));
  calls.push_back("close");
  return calls;
}

struct FaultCase {
  const char* name;
  Fault fault;
  Strings messages;
  std::string status;                  // the status line once the command has ended
  std::map<std::string, Strings> log;  // per file, the calls it got
  bool busy;                           // the cursor afterwards
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class WipeFaultsTest : public testing::DriveFixture, public ::testing::WithParamInterface<FaultCase> {
 protected:
  ~WipeFaultsTest() override { ScreenCursor::SetBusy(false); }

  ScriptedFiles files{DriveMap({{'C', "/scripted/c"}, {'D', "/scripted/d"}})};
  testing::ScriptedDialogs dialogs;
};

// The pick list holds D:\x3.txt, D:\x2.txt, D:\x1.txt; Wipe takes them last
// to first, nine passes each (the multiplier's default, 2).
TEST_P(WipeFaultsTest, TheCommandStopsWhereTheFileLayerFailedWithNoFileLeftOpen) {
  const FaultCase& c = GetParam();
  for (const char* name : {"D:\\x1.txt", "D:\\x2.txt", "D:\\x3.txt"}) files.files[name].size = 40000;
  Tmain form(files, machineClock, byteSource, Start(dialogs));
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.dirtree1->SetDirectory("D:\\");
  ASSERT_EQ(form.filelist->Count(), 3);
  for (int i = 0; i < form.filelist->Count(); ++i) form.filelist->SetSelected(i, true);
  form.BitBtn1->click();
  ASSERT_EQ(form.PathList().Paths(), (Strings{"D:\\x3.txt", "D:\\x2.txt", "D:\\x1.txt"}));
  files.faults = {c.fault};

  form.wipebutton->click();

  EXPECT_EQ(dialogs.messages, c.messages);
  EXPECT_EQ(form.status->Caption(), c.status);
  for (const char* name : {"D:\\x1.txt", "D:\\x2.txt", "D:\\x3.txt"}) {
    const auto expected = c.log.find(name);
    EXPECT_EQ(files.log[name], expected == c.log.end() ? Strings{} : expected->second) << name;
  }
  EXPECT_FALSE(files.AnyOpen());
  EXPECT_EQ(ScreenCursor::Busy(), c.busy);
  // Nothing is deleted by a Wipe, and the pick list is as it was.
  EXPECT_TRUE(files.deleted.empty());
  EXPECT_EQ(form.PathList().size(), 3u);
}

const FaultCase kFaultCases[] = {
    // The second file's third pass does not reach the disk: the error is
    // shown, that file is closed, the third is never opened.
    {"SyncFailsInTheSecondFile",
     {Call::kSync, 12, EIO},
     {"I/O error 5: Input/output error"},
     "D:\\x2.txt",
     {{"D:\\x1.txt", Log(9)}, {"D:\\x2.txt", Log(3)}},
     true},
    // A close that reports an error is a failed wipe, not a finished one.
    {"CloseOfTheFirstFileFails",
     {Call::kClose, 1, EIO},
     {"I/O error 5: Input/output error"},
     "D:\\x1.txt",
     {{"D:\\x1.txt", Log(9)}},
     true},
    {"TheDiskFillsWhileWriting",
     {Call::kWrite, 3, ENOSPC},
     {"I/O error 28: No space left on device"},
     "D:\\x1.txt",
     {{"D:\\x1.txt", Log(1, 1)}},
     true},
    // A file that cannot be opened is reported and passed; the others are
    // wiped and the command finishes.
    {"TheSecondFileCannotBeOpened",
     {Call::kOpen, 2, EACCES},
     {"Cannot access D:\\x2.txt"},
     "Vorlent(TM) operation finished",
     {{"D:\\x1.txt", Log(9)}, {"D:\\x2.txt", {"open"}}, {"D:\\x3.txt", Log(9)}},
     false},
};

INSTANTIATE_TEST_SUITE_P(Faults, WipeFaultsTest, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kw
