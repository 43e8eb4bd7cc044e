// Wipe and Delete in the main window, on real files: the order in which the
// picked files are overwritten, the multiplier, read-only files, a file
// picked twice, a full disk in the middle of a Wipe, what Delete deletes and
// reports, and the enable states every pick-list and file command leaves.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/file_snapshot.h"
#include "common/fixtures.h"
#include "common/hooked_files.h"
#include "desktop/screen.h"
#include "platform/drive_map.h"
#include "platform/host_file_system.h"
#include "support/drive_fixture.h"
#include "support/paint_recorder.h"
#include "support/pick_files.h"
#include "support/scripted_dialogs.h"
#include "terminal/dialogs.h"
#include "ui/addlist.h"
#include "widgets/directory_list_box.h"
#include "widgets/file_list_box.h"
#include "widgets/list_box.h"
#include "widgets/panel.h"
#include "widgets/spin_edit.h"

namespace kw {
namespace {

using testing::AddNamed;
using testing::DriveFixture;
using testing::HookedFiles;
using testing::PaintRecorder;
using testing::PaintWaiter;
using testing::ReadFile;
using testing::ScriptedDialogs;
using testing::Stat;
using testing::TmpfsMount;
using testing::WriteFile;

using Strings = std::vector<std::string>;

// What the window does with the files, recorded through their hooks.
class FileRecord {
 public:
  // Installs a recording hook for each file call the window makes; every hook forwards to next and
  // notes what happened, so the real files change exactly as they would without it. The later
  // hooks find a file's path through open_, which OpenExisting fills, so writes, syncs and extents
  // are credited to the path the window opened.
  explicit FileRecord(HookedFiles& files) {
    // onOpen runs before the real open, so a test can hold the open back. The path goes into
    // opened whatever the result, but only a successful open maps its handle to the path.
    files.on.OpenExisting = [this](FileSystem& next, const std::string& path, FileHandle& file) {
      if (onOpen) onOpen(path);
      const std::error_code result = next.OpenExisting(path, file);
      opened.push_back(path);
      if (!result) open_[file] = path;
      return result;
    };
    // Each write call counts as one block for the handle's path; a handle never mapped would be
    // counted under a default-constructed key by std::map's operator[].
    files.on.TryWriteAt = [this](FileSystem& next, FileHandle file, auto&&... args) {
      ++writes[open_[file]];
      return next.TryWriteAt(file, args...);
    };
    // The count goes up after the sync whether or not it succeeded, so passes counts syncs tried,
    // one per pass.
    files.on.TrySync = [this](FileSystem& next, FileHandle file) {
      const std::error_code result = next.TrySync(file);
      ++passes[open_[file]];
      return result;
    };
    // Forgetting the handle on close keeps a later file that gets the same handle number from
    // inheriting this file's path or extent count.
    files.on.TryClose = [this](FileSystem& next, FileHandle file) {
      open_.erase(file);
      extentsAsked_.erase(file);
      return next.TryClose(file);
    };
    // The files named in moved are told to lie elsewhere after their passes
    // than before them, as on a copy-on-write file system.
    files.on.FileExtents = [this](FileSystem& next, FileHandle file) -> std::optional<std::vector<Extent>> {
      if (moved.count(open_[file]) == 0) return next.FileExtents(file);
      // The first query on a handle answers 1 << 20 (1048576) and every later one 9 << 20
      // (9437184), so a comparison of the extents before and after the passes sees the one extent
      // at a different place.
      const std::uint64_t place = extentsAsked_[file]++ == 0 ? 1 << 20 : 9 << 20;
      return std::vector<Extent>{{0, place, 1 << 20, kExtentLast}};
    };
    // Plain deletes and DeletePicked both append to the same list, in call order, with the error
    // number from the result's value().
    files.on.DeleteFile = [this](FileSystem& next, const std::string& path) {
      const std::error_code result = next.DeleteFile(path);
      deleted.push_back({path, result.value()});
      return result;
    };
    files.on.DeletePicked = [this](FileSystem& next, const std::string& path, const NameIdentity& picked) {
      const std::error_code result = next.DeletePicked(path, picked);
      deleted.push_back({path, result.value()});
      return result;
    };
  }

  // One call to delete, as recorded; the defaulted operator== lets a test compare the whole list
  // with EXPECT_EQ.
  struct Deletion {
    std::string path;
    int result;  // the system's error number, 0 when it was deleted
    bool operator==(const Deletion&) const = default;
  };

  // Empty unless a test sets it. It is called from inside the OpenExisting hook, so it runs on
  // whatever thread opens the file.
  std::function<void(const std::string&)> onOpen;
  Strings opened;                     // every open, in order, also refused ones
  std::map<std::string, int> writes;  // blocks written, per path
  std::map<std::string, int> passes;  // passes synced, per path
  std::vector<Deletion> deleted;
  // Paths whose FileExtents answers are replaced by the moving extent above; all other files
  // report their real extents.
  std::set<std::string> moved;

 private:
  // Handle to path for handles opened through OpenExisting and not yet closed.
  std::map<FileHandle, std::string> open_;
  // How many times FileExtents was asked per open handle; zero selects the first answer.
  std::map<FileHandle, int> extentsAsked_;
};

// Each test gets the window on drive C through the recording file layer, scripted message boxes,
// and a record of the status line at every message box.
class WipeDeleteTest : public DriveFixture {
 protected:
  WipeDeleteTest() {
    // Snapshots the status caption as each message box opens, so a test can check what the status
    // line read while the box was up; before Make has run there is no window and an empty string
    // is stored.
    dialogs.onMessage = [this](const std::string&) {
      statusAtMessage.push_back(tmain != nullptr ? tmain->status->Caption() : std::string());
    };
  }
  // The busy cursor is static state shared by all tests, and the full-disk test ends with it still
  // on, so it is reset here before the next test runs.
  ~WipeDeleteTest() override { ScreenCursor::SetBusy(false); }

  // The window on the recording file layer, shown, on directory.
  std::unique_ptr<Tmain> Make(const std::string& directory = "C:\\") {
    // The window is built on files, the hooked layer, so everything it does to files passes
    // through record's hooks.
    auto form = std::make_unique<Tmain>(files, machineClock, byteSource, Start(dialogs));
    form->show();
    // Tests that record paints need the window on screen before any command runs.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->dirtree1->SetDirectory(directory);
    // Stored so the message hook can read the status line of this window.
    tmain = form.get();
    return form;
  }

  // True when the owner's write bit is clear, which is how the chmod 0444 calls below make a file
  // read-only.
  static bool ReadOnly(const std::string& hostPath) { return (Stat(hostPath).st_mode & S_IWUSR) == 0; }

  // Declared before record, so the hooks record installs are on the layer before any window is
  // made.
  HookedFiles files{DrivesOfC()};
  FileRecord record{files};
  Tmain* tmain = nullptr;
  ScriptedDialogs dialogs;
  // The status line as it stood at each message box.
  Strings statusAtMessage;
};

// ---------------------------------------------------------------- Wipe

TEST_F(WipeDeleteTest, FilesAreOverwrittenInTheReverseOfThePickListsOrderEachShownWhileItRuns) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteFile(C(name), std::string("contents of ") + name);
  auto form = Make();
  AddNamed(*form, {"a.txt", "b.txt", "c.txt"});
  // Each name added goes to the front of the pick list, so adding a, b, c gives c, b, a.
  ASSERT_EQ(form->pickedbox->Items(), (Strings{"c.txt", "b.txt", "a.txt"}));
  PaintRecorder paints(form->status);
  PaintWaiter waiter(form->status);
  // The overwrite works on another thread while the window paints: each
  // file's open waits until the window has painted its path, which it does
  // while the command still runs.
  std::vector<bool> shownAtOpen;
  // The open waits until the status line has painted the path; a false means it never appeared
  // while that file was being opened.
  record.onOpen = [&](const std::string& path) { shownAtOpen.push_back(waiter.WaitFor(path)); };

  form->wipebutton->click();

  // Opened a, b, c: the reverse of the pick list's c, b, a.
  EXPECT_EQ(record.opened, (Strings{"C:\\a.txt", "C:\\b.txt", "C:\\c.txt"}));
  EXPECT_EQ(shownAtOpen, (std::vector<bool>{true, true, true}));
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    SCOPED_TRACE(name);
    // Each file, though shorter, ends as 32768 bytes of filler with none of its old text left.
    EXPECT_EQ(ReadFile(C(name)).size(), 32768u);
    EXPECT_EQ(ReadFile(C(name)).find("contents of"), std::string::npos);
    EXPECT_EQ(record.passes["C:\\" + std::string(name)], 9);  // multiplier 2
  }
  EXPECT_EQ(form->status->Caption(), "Vorlent(TM) operation finished");
  ASSERT_FALSE(paints.painted.empty());
  // The last paint shows the final caption, so the window repainted after the worker finished.
  EXPECT_EQ(paints.painted.back(), "Vorlent(TM) operation finished");
  EXPECT_FALSE(ScreenCursor::Busy());
  // The lists are read, not changed.
  EXPECT_EQ(form->pickedbox->Items(), (Strings{"c.txt", "b.txt", "a.txt"}));
  // PathList holds the full paths in the same order as the pick list's names.
  EXPECT_EQ(form->PathList().Paths(), (Strings{"C:\\c.txt", "C:\\b.txt", "C:\\a.txt"}));
  EXPECT_TRUE(dialogs.messages.empty());
}

// One run of the read-only test: the case name and whether the "wipe read-only" box is checked.
struct ReadOnlyCase {
  const char* name;
  bool wipeReadOnly;
};

// Lets googletest print a case by its name in failure messages.
void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.name; }

class ReadOnlyTest : public WipeDeleteTest, public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnlyTest, WipeReadOnlyDecidesWhetherAReadOnlyFileIsOverwritten) {
  const bool force = GetParam().wipeReadOnly;
  WriteFile(C("ro.txt"), "read-only contents");
  // 0444 clears every write bit, so the file reads as read-only.
  ASSERT_EQ(::chmod(C("ro.txt").c_str(), 0444), 0);
  auto form = Make();
  AddNamed(*form, {"ro.txt"});
  form->wipereadonly->setChecked(force);

  form->wipebutton->click();

  // A refused file does not stop the command: it still finishes and enables Delete.
  EXPECT_EQ(form->status->Caption(), "Vorlent(TM) operation finished");
  EXPECT_TRUE(form->deletebutton->isEnabled());
  if (force) {
    // With the box checked the file is overwritten to 32768 bytes and is left writable afterwards.
    EXPECT_NE(ReadFile(C("ro.txt")), "read-only contents");
    EXPECT_EQ(ReadFile(C("ro.txt")).size(), 32768u);
    EXPECT_FALSE(ReadOnly(C("ro.txt")));
    EXPECT_TRUE(dialogs.messages.empty());
  } else {
    // Unchecked, the file is left as it was, keeps its read-only mode, and is named in a single
    // message box.
    EXPECT_EQ(ReadFile(C("ro.txt")), "read-only contents");
    EXPECT_TRUE(ReadOnly(C("ro.txt")));
    EXPECT_EQ(dialogs.messages, Strings{"Cannot access C:\\ro.txt"});
  }

  // Cleared so that only what Delete reports is checked below.
  dialogs.messages.clear();
  statusAtMessage.clear();
  form->deletebutton->click();

  // The forced file, now writable, is deleted; the untouched read-only file is not, and the report
  // uses the same text as for a missing file.
  EXPECT_EQ(std::filesystem::exists(C("ro.txt")), !force);
  if (force) {
    EXPECT_TRUE(dialogs.messages.empty());
  } else {
    const std::string report = "error: file C:\\ro.txt not found. not deleted.";
    EXPECT_EQ(dialogs.messages, Strings{report});
    // The status line shows the report while the message box is up.
    EXPECT_EQ(statusAtMessage, Strings{report});
  }
  EXPECT_EQ(form->status->Caption(), "delete operation finished");
  // Both lists are emptied even when a deletion failed.
  EXPECT_EQ(form->pickedbox->Count(), 0);
  EXPECT_TRUE(form->PathList().empty());
}

// Two instances, named Checked and Unchecked after the case names.
INSTANTIATE_TEST_SUITE_P(Cases, ReadOnlyTest,
                         ::testing::Values(ReadOnlyCase{"Checked", true}, ReadOnlyCase{"Unchecked", false}),
                         [](const ::testing::TestParamInfo<ReadOnlyCase>& info) {
                           return std::string(info.param.name);
                         });

// Between Add and Wipe the picked name is made to lead elsewhere, or is
// saved over. Data/f.txt is picked; other.txt (read-only) lies beside Data,
// and Elsewhere/f.txt is a second file of the same name.
struct SwapCase {
  const char* name;
  std::function<void(const std::string& c)> swap;
  // Runs with c() as the host directory behind drive C, after Add and before Wipe.
  bool wiped;  // the file now under the name is overwritten
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class PickedSwapTest : public WipeDeleteTest, public ::testing::WithParamInterface<SwapCase> {};

// Only the Unchanged, OrdinarySave and SecondNameOfThePickedFile cases expect the file under the
// picked name to be overwritten; the others expect a refusal and every other file untouched.
TEST_P(PickedSwapTest, OnlyThePickedFileOrItsSavedSuccessorIsOverwritten) {
  std::filesystem::create_directories(C("Data"));
  std::filesystem::create_directories(C("Elsewhere"));
  WriteFile(C("Data/f.txt"), "picked");
  WriteFile(C("other.txt"), "not picked");
  WriteFile(C("Elsewhere/f.txt"), "not picked either");
  // Read-only so that a wipe led to it through a link would also have to change its attribute,
  // which the checks below catch.
  ASSERT_EQ(::chmod(C("other.txt").c_str(), 0444), 0);
  auto form = Make("C:\\Data");
  AddNamed(*form, {"f.txt"});
  // The full path is fixed at Add time, before the swap.
  ASSERT_EQ(form->PathList().Paths(), Strings{"C:\\Data\\f.txt"});

  GetParam().swap(c());
  // What lies under the picked name after the swap; a refused wipe must leave exactly this.
  const std::string nowThere = ReadFile(C("Data/f.txt"));
  form->wipebutton->click();

  EXPECT_EQ(form->status->Caption(), "Vorlent(TM) operation finished");
  EXPECT_EQ(ReadFile(C("other.txt")), "not picked");
  EXPECT_TRUE(ReadOnly(C("other.txt"))) << "another file's attribute was changed";
  EXPECT_EQ(ReadFile(C("Elsewhere/f.txt")), "not picked either");
  if (GetParam().wiped) {
    const std::string after = ReadFile(C("Data/f.txt"));
    EXPECT_EQ(after.size(), 32768u);
    // Only filler, as testing::AllFiller judges it, after a wipe accepted the file.
    EXPECT_TRUE(testing::AllFiller(after));
    EXPECT_TRUE(dialogs.messages.empty());
  } else {
    EXPECT_EQ(ReadFile(C("Data/f.txt")), nowThere);
    // A refusal is reported with the picked path and the command still finishes.
    EXPECT_EQ(dialogs.messages, Strings{"Cannot access C:\\Data\\f.txt"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, PickedSwapTest,
    ::testing::Values(SwapCase{"Unchanged", [](const std::string&) {}, true},
                      SwapCase{"SymbolicLink",
                               [](const std::string& c) {
                                 // The picked file is kept aside and its name becomes a symbolic
                                 // link to the read-only other.txt.
                                 ASSERT_EQ(::rename((c + "/Data/f.txt").c_str(), (c + "/kept.txt").c_str()), 0);
                                 ASSERT_EQ(::symlink("../other.txt", (c + "/Data/f.txt").c_str()), 0);
                               },
                               false},
                      SwapCase{"HardLink",
                               [](const std::string& c) {
                                 ASSERT_EQ(::rename((c + "/Data/f.txt").c_str(), (c + "/kept.txt").c_str()), 0);
                                 // other.txt is made writable only while the hard link is made and
                                 // is set back to 0444 afterwards, so the attribute check after
                                 // the Wipe still applies to it.
                                 ASSERT_EQ(::chmod((c + "/other.txt").c_str(), 0644), 0);
                                 ASSERT_EQ(::link((c + "/other.txt").c_str(), (c + "/Data/f.txt").c_str()), 0);
                                 ASSERT_EQ(::chmod((c + "/other.txt").c_str(), 0444), 0);
                               },
                               false},
                      SwapCase{"DirectoryLink",
                               [](const std::string& c) {
                                 // The whole directory is moved aside and its name links to
                                 // Elsewhere, so C:\Data\f.txt now leads to Elsewhere/f.txt.
                                 ASSERT_EQ(::rename((c + "/Data").c_str(), (c + "/Data.old").c_str()), 0);
                                 ASSERT_EQ(::symlink("Elsewhere", (c + "/Data").c_str()), 0);
                               },
                               false},
                      // An editor's save: a new file written beside it and renamed over it.
                      SwapCase{"OrdinarySave",
                               [](const std::string& c) {
                                 // The rename gives Data/f.txt a new file with different contents;
                                 // this case still expects it to be overwritten.
                                 WriteFile(c + "/Data/f.txt.new", "saved again");
                                 ASSERT_EQ(::rename((c + "/Data/f.txt.new").c_str(), (c + "/Data/f.txt").c_str()), 0);
                               },
                               true},
                      // A second name given to the picked file itself: still the file picked.
                      SwapCase{"SecondNameOfThePickedFile",
                               [](const std::string& c) {
                                 // The new name points at the same file as Data/f.txt, which stays
                                 // in place.
                                 ASSERT_EQ(::link((c + "/Data/f.txt").c_str(), (c + "/kept.txt").c_str()), 0);
                               },
                               true}),
    [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

// Text typed into the multiplier's spin edit and the number of passes it should give.
struct MultiplierCase {
  const char* name;
  const char* text;  // in the spin edit
  int passes;
};

void PrintTo(const MultiplierCase& c, std::ostream* os) { *os << c.name; }

class MultiplierTest : public WipeDeleteTest, public ::testing::WithParamInterface<MultiplierCase> {};

TEST_P(MultiplierTest, TheSpinEditsTextGivesThePasses) {
  const MultiplierCase& c = GetParam();
  WriteFile(C("a.txt"), "old contents");
  auto form = Make();
  AddNamed(*form, {"a.txt"});
  form->SpinEdit1->SetText(c.text);

  form->wipebutton->click();

  EXPECT_EQ(record.opened, Strings{"C:\\a.txt"});
  EXPECT_EQ(record.passes["C:\\a.txt"], c.passes);
  // The writes equal the passes, zero included.
  EXPECT_EQ(record.writes["C:\\a.txt"], c.passes);  // one block a pass for a small file
  if (c.passes == 0) EXPECT_EQ(ReadFile(C("a.txt")), "old contents");
  else EXPECT_NE(ReadFile(C("a.txt")), "old contents");
  EXPECT_EQ(form->status->Caption(), "Vorlent(TM) operation finished");
  EXPECT_TRUE(form->deletebutton->isEnabled());
  // After the Wipe, Wipe is off and Delete is on.
  EXPECT_FALSE(form->wipebutton->isEnabled());
  EXPECT_TRUE(dialogs.messages.empty());
}

// Passes are 11 minus the multiplier, never below zero: "1" gives 10, "2" gives 9, "10" gives 1,
// "11" and "100" give 0. Text that is not a number, "x2" or empty, gives the same 10 as "1".
INSTANTIATE_TEST_SUITE_P(Cases, MultiplierTest,
                         ::testing::Values(MultiplierCase{"One", "1", 10}, MultiplierCase{"Two", "2", 9},
                                           MultiplierCase{"Ten", "10", 1}, MultiplierCase{"Eleven", "11", 0},
                                           MultiplierCase{"Hundred", "100", 0},
                                           MultiplierCase{"NotANumber", "x2", 10}, MultiplierCase{"Empty", "", 10}),
                         [](const ::testing::TestParamInfo<MultiplierCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(WipeDeleteTest, WipeWithAnEmptyPickListOverwritesNothingAndEnablesDelete) {
  WriteFile(C("a.txt"), "a");
  auto form = Make();
  // Adding nothing still turns Wipe on, as the assertion below requires.
  AddNamed(*form, {});
  ASSERT_TRUE(form->wipebutton->isEnabled());

  form->wipebutton->click();

  // With nothing picked, no file is opened, yet the command finishes and leaves the same enable
  // states as a normal wipe.
  EXPECT_TRUE(record.opened.empty());
  EXPECT_EQ(ReadFile(C("a.txt")), "a");
  EXPECT_EQ(form->status->Caption(), "Vorlent(TM) operation finished");
  EXPECT_FALSE(form->wipebutton->isEnabled());
  EXPECT_FALSE(form->Remove1->isEnabled());
  EXPECT_FALSE(form->Clear1->isEnabled());
  EXPECT_TRUE(form->deletebutton->isEnabled());
  EXPECT_FALSE(ScreenCursor::Busy());
}

TEST_F(WipeDeleteTest, AFilePickedTwiceIsOverwrittenTwiceAndDeletedOnce) {
  WriteFile(C("a.txt"), "a");
  auto form = Make();
  AddNamed(*form, {"a.txt"});
  // The same name added a second time gives a second entry, not a merge.
  AddNamed(*form, {"a.txt"});

  form->wipebutton->click();
  EXPECT_EQ(record.opened, (Strings{"C:\\a.txt", "C:\\a.txt"}));
  // Each entry gets its own 9 passes: 2 × 9 = 18.
  EXPECT_EQ(record.passes["C:\\a.txt"], 18);

  form->deletebutton->click();

  // The later entry first: deleted; the earlier one then finds nothing.
  ASSERT_EQ(record.deleted.size(), 2u);
  EXPECT_EQ(record.deleted[0].path, "C:\\a.txt");
  EXPECT_EQ(record.deleted[0].result, 0);
  // The second attempt finds the file gone; only that one failure is reported.
  EXPECT_NE(record.deleted[1].result, 0);
  const std::string report = "error: file C:\\a.txt not found. not deleted.";
  EXPECT_EQ(dialogs.messages, Strings{report});
  EXPECT_EQ(statusAtMessage, Strings{report});
  EXPECT_FALSE(std::filesystem::exists(C("a.txt")));
  EXPECT_EQ(form->pickedbox->Count(), 0);
  EXPECT_TRUE(form->PathList().empty());
  EXPECT_EQ(form->status->Caption(), "delete operation finished");
}

// Files whose passes went elsewhere are named in one message box before the
// command reports that it finished: twenty of them, then how many more.
// The window always reads the last pass back: a file whose drive gave back
// other bytes is named with that reason, the others not.
TEST_F(WipeDeleteTest, AFileTheDriveDidNotKeepIsNamedWithItsReason) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteFile(C(name), std::string(5000, 'k'));
  // b.txt's inode, taken before the wipe, identifies the written handle of b.txt inside the
  // read-back hook.
  const ino_t lyingInode = Stat(C("b.txt")).st_ino;
  // The hooks below run while the wipe works on another thread, so the set and the counter are
  // only touched under this lock.
  std::mutex mutex;
  std::set<FileHandle> lying;
  int readers = 0;
  // A read-back handle opened for b.txt, found by fstat on the written handle, is marked lying;
  // every valid reader counts toward readers.
  files.on.OpenReadBack = [&](FileSystem& next, FileHandle file, FileHandle& reader) {
    const std::error_code error = next.OpenReadBack(file, reader);
    struct stat st {};
    const std::lock_guard lock(mutex);
    if (reader != kNoFile) ++readers;
    if (reader != kNoFile && ::fstat(file, &st) == 0 && st.st_ino == lyingInode) lying.insert(reader);
    return error;
  };
  files.on.TryReadAt = [&](FileSystem& next, FileHandle file, std::int64_t offset, void* data, std::size_t size) {
    const std::error_code error = next.TryReadAt(file, offset, data, size);
    const std::lock_guard lock(mutex);
    // XOR with 0x5a flips bits of the first byte of every read through a lying handle, so the
    // read-back never matches what was written.
    if (lying.count(file) != 0) static_cast<unsigned char*>(data)[0] ^= 0x5a;
    return error;
  };
  // Replaces FileRecord's TryClose hook; it drops a closed reader from lying so a later handle
  // with the same number reads true bytes.
  files.on.TryClose = [&](FileSystem& next, FileHandle file) {
    {
      const std::lock_guard lock(mutex);
      lying.erase(file);
    }
    return next.TryClose(file);
  };
  auto form = Make();
  AddNamed(*form, {"a.txt", "b.txt", "c.txt"});
  form->wipebutton->click();
  // Only b.txt is named, with the reason the corrupted read-back gives; a.txt and c.txt keep their
  // passes and are not named.
  EXPECT_EQ(
      dialogs.messages,
      Strings{"The file system wrote these files' passes to new blocks; their old contents may remain on the disk "
              "until its unused space is wiped:\nC:\\b.txt (the drive did not keep the last pass)"});
  EXPECT_EQ(readers, 3) << "every file is read back";
  EXPECT_EQ(form->status->Caption(), "Vorlent(TM) operation finished");
}

TEST_F(WipeDeleteTest, FilesNotReachedAreNamedOnceBeforeTheWipeFinishes) {
  std::set<std::string> names;
  for (int i = 0; i < 24; ++i) {
    char name[16];
    // Names f00.txt to f23.txt; every one but f07 is marked moved, so 23 files report moved
    // blocks.
    std::snprintf(name, sizeof name, "f%02d.txt", i);
    names.insert(name);
    WriteFile(C(name), std::string(5000, 'm'));
    if (i != 7) record.moved.insert("C:\\" + std::string(name));
  }
  auto form = Make();
  // names is a std::set, so the 24 names are added in sorted order.
  AddNamed(*form, names);
  AddNamed(*form, {"f03.txt"});  // picked twice, named once

  form->wipebutton->click();

  // Wiped from the last entry to the first: f03 (picked again), then f00 up to f23.
  std::string expected =
      "The file system wrote these files' passes to new blocks; their old contents may remain on the disk until its "
      "unused space is wiped:\nC:\\f03.txt (blocks moved)";
  // f03 plus these 19 names make the 20 named in the box; the remaining 23 − 20 = 3 moved files
  // are only counted.
  for (const char* name : {"f00", "f01", "f02", "f04", "f05", "f06", "f08", "f09", "f10", "f11", "f12", "f13", "f14",
                           "f15", "f16", "f17", "f18", "f19", "f20"})
    expected += "\nC:\\" + std::string(name) + ".txt (blocks moved)";
  expected += "\nand 3 more";  // f21, f22, f23; f07 stayed in place
  EXPECT_EQ(dialogs.messages, Strings{expected});
  // The box appeared while the status line still showed f23, the last file wiped, and before the
  // finished caption.
  EXPECT_EQ(statusAtMessage, Strings{"C:\\f23.txt"});
  EXPECT_EQ(form->status->Caption(), "Vorlent(TM) operation finished");
  EXPECT_TRUE(form->deletebutton->isEnabled());
  EXPECT_FALSE(ScreenCursor::Busy());
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    // f03 was wiped once per entry: 2 × 9 = 18 passes, the others 9.
    EXPECT_EQ(record.passes["C:\\" + name], name == "f03.txt" ? 18 : 9);
    EXPECT_TRUE(testing::AllFiller(ReadFile(C(name))));
  }

  // They can be deleted as ever.
  dialogs.messages.clear();
  form->deletebutton->click();
  // The second entry for f03 finds it already deleted, which is the one failure reported.
  EXPECT_EQ(dialogs.messages, Strings{"error: file C:\\f03.txt not found. not deleted."});
  for (const auto& name : names) EXPECT_FALSE(std::filesystem::exists(C(name))) << name;
}

// A drive with room for the first file's filler block and not the second's.
TEST_F(WipeDeleteTest, AFullDiskEndsTheWipeAtTheFileThatFailed) {
  // A 256 KiB tmpfs mount; the test is skipped where it cannot be mounted.
  TmpfsMount disk(256 * 1024);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  // Drive D maps to the small mount, keeping drive C as before.
  files.SetDrives(DriveMap({{'C', c()}, {'D', disk.path()}}));
  for (const char* name : {"x1.txt", "x2.txt", "x3.txt"}) WriteFile(disk / name, std::string("data of ") + name);
  {
    // Fill the drive, then give back room for one filler block and a bit.
    const int pad = ::open((disk / "pad").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(pad, 0);
    const std::string chunk(4096, 'p');
    off_t size = 0;
    while (::write(pad, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size())) size += 4096;
    // Cutting 40960 bytes (10 chunks) frees room for one 32768-byte filler block but not two,
    // which the statvfs checks below confirm.
    ASSERT_EQ(::ftruncate(pad, size - 40960), 0);
    ::close(pad);
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(disk.path().c_str(), &vfs), 0);
    ASSERT_GE(vfs.f_bavail * vfs.f_frsize, 32768u);
    ASSERT_LT(vfs.f_bavail * vfs.f_frsize, 2 * 32768u);
  }
  auto form = Make("D:\\");
  AddNamed(*form, {"x1.txt", "x2.txt", "x3.txt"});
  // Added x1, x2, x3, listed newest first, so the wipe reaches x1 first.
  ASSERT_EQ(form->PathList().Paths(), (Strings{"D:\\x3.txt", "D:\\x2.txt", "D:\\x1.txt"}));

  form->wipebutton->click();

  // x3 is never opened: the failure on x2 ends the command.
  EXPECT_EQ(record.opened, (Strings{"D:\\x1.txt", "D:\\x2.txt"}));
  // The system's error 28 is shown once, in the form "I/O error N: text".
  EXPECT_EQ(dialogs.messages, Strings{"I/O error 28: No space left on device"});
  EXPECT_EQ(form->status->Caption(), "D:\\x2.txt");
  // x1 was fully overwritten before the disk ran out, while x3 keeps its data.
  EXPECT_EQ(ReadFile(disk / "x1.txt").size(), 32768u);
  EXPECT_EQ(ReadFile(disk / "x3.txt"), "data of x3.txt");
  // The command ended there: Wipe still on, Delete as it was, still busy.
  EXPECT_TRUE(form->wipebutton->isEnabled());
  EXPECT_TRUE(form->Clear1->isEnabled());
  EXPECT_FALSE(form->deletebutton->isEnabled());
  EXPECT_TRUE(ScreenCursor::Busy());
  EXPECT_EQ(form->PathList().size(), 3u);
}

// ---------------------------------------------------------------- Delete

TEST_F(WipeDeleteTest, DeleteRemovesEveryListedFileAndEmptiesBothHalves) {
  for (const char* name : {"a.txt", "b.txt", "c.txt", "keep.txt"}) WriteFile(C(name), name);
  auto form = Make();
  AddNamed(*form, {"a.txt", "b.txt", "c.txt"});
  // Delete only turns on after a Wipe, so one runs first.
  form->wipebutton->click();
  // Made after the Wipe so it records only what Delete paints.
  PaintRecorder paints(form->status);

  form->deletebutton->click();

  EXPECT_EQ(record.deleted,
            (std::vector<FileRecord::Deletion>{{"C:\\a.txt", 0}, {"C:\\b.txt", 0}, {"C:\\c.txt", 0}}));
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) EXPECT_FALSE(std::filesystem::exists(C(name))) << name;
  EXPECT_TRUE(std::filesystem::exists(C("keep.txt")));
  // The repaint after the walk shows the last file's text; what was painted
  // while it ran (once a display frame) was one of the walk's texts.
  ASSERT_FALSE(paints.painted.empty());
  EXPECT_EQ(paints.painted.back(), "file C:\\c.txt deleted...");
  for (const std::string& text : paints.painted)
    EXPECT_TRUE(text == "file C:\\a.txt deleted..." || text == "file C:\\b.txt deleted..." ||
                text == "file C:\\c.txt deleted...")
        << text;
  // After the walk both lists are empty and every control in the table is off.
  EXPECT_EQ(form->pickedbox->Count(), 0);
  EXPECT_TRUE(form->PathList().empty());
  EXPECT_EQ(form->status->Caption(), "delete operation finished");
  EXPECT_FALSE(form->wipebutton->isEnabled());
  EXPECT_FALSE(form->deletebutton->isEnabled());
  EXPECT_FALSE(form->Remove1->isEnabled());
  EXPECT_FALSE(form->Clear1->isEnabled());
  EXPECT_FALSE(ScreenCursor::Busy());
  EXPECT_TRUE(dialogs.messages.empty());
}

// What the user sees once the command is done: the directory as it now is,
// the file list's selection kept on the names still there, and the focus in
// the pick list (not on "Add >>", where Enter would add the same files again).
TEST_F(WipeDeleteTest, AfterWipeAndDeleteTheFileListShowsTheDirectoryAsItIsAndThePickListHasTheFocus) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteFile(C(name), name);
  auto form = Make();
  AddNamed(*form, {"a.txt", "b.txt"});
  // Names of the file list's rows that are selected, in row order.
  auto selected = [&] {
    Strings names;
    for (int i = 0; i < form->filelist->Count(); ++i)
      if (form->filelist->Selected(i)) names.push_back(form->filelist->Item(i));
    return names;
  };
  form->filelist->clearSelection();
  // Selects every row but b.txt, that is a.txt and c.txt.
  for (int i = 0; i < form->filelist->Count(); ++i)
    if (form->filelist->Item(i) != "b.txt") form->filelist->SetSelected(i, true);
  // Made after the file list was read, so it only shows up if the window rereads the directory.
  WriteFile(C("new.txt"), "made meanwhile");

  // Focus starts on the button, so the check below shows the command moved it.
  form->wipebutton->setFocus();
  form->wipebutton->click();

  // The reread list includes new.txt, and the selection stays on a.txt and c.txt.
  EXPECT_EQ(form->filelist->Items(), (Strings{"a.txt", "b.txt", "c.txt", "new.txt"}));
  EXPECT_EQ(selected(), (Strings{"a.txt", "c.txt"}));
  EXPECT_EQ(form->focusWidget(), static_cast<QWidget*>(form->pickedbox));
  // Enter where the focus now is adds nothing again.
  QTest::keyClick(form->focusWidget(), Qt::Key_Return);
  EXPECT_EQ(form->pickedbox->Count(), 2);

  form->deletebutton->setFocus();
  form->deletebutton->click();

  // After Delete, a and b are gone from the list and only c.txt is still selected.
  EXPECT_EQ(form->filelist->Items(), (Strings{"c.txt", "new.txt"}));
  EXPECT_EQ(selected(), Strings{"c.txt"});
  EXPECT_EQ(form->focusWidget(), static_cast<QWidget*>(form->pickedbox));
  QTest::keyClick(form->focusWidget(), Qt::Key_Return);
  // Delete emptied the pick list, and Enter in it added nothing back.
  EXPECT_EQ(form->pickedbox->Count(), 0);
}

TEST_F(WipeDeleteTest, AFileAddedAfterAWipeIsDeletedWithoutBeingOverwritten) {
  WriteFile(C("a.txt"), "a");
  WriteFile(C("b.txt"), "b");
  auto form = Make();
  AddNamed(*form, {"a.txt"});
  // Delete is already on from this Wipe when b.txt is added.
  form->wipebutton->click();
  AddNamed(*form, {"b.txt"});
  EXPECT_TRUE(form->deletebutton->isEnabled());

  form->deletebutton->click();

  // b.txt was never opened, yet it is deleted, ahead of a.txt, as the entry added last.
  EXPECT_EQ(record.opened, Strings{"C:\\a.txt"});
  EXPECT_EQ(record.deleted, (std::vector<FileRecord::Deletion>{{"C:\\b.txt", 0}, {"C:\\a.txt", 0}}));
  EXPECT_FALSE(std::filesystem::exists(C("a.txt")));
  EXPECT_FALSE(std::filesystem::exists(C("b.txt")));
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(WipeDeleteTest, AFileThatCannotBeDeletedIsReportedAndTheWalkGoesOn) {
  WriteFile(C("a.txt"), "a");
  WriteFile(C("b.txt"), "b");
  WriteFile(C("c.txt"), "c");
  auto form = Make();
  AddNamed(*form, {"a.txt", "b.txt", "c.txt"});
  // b.txt disappears after Add, and Delete is switched on by hand since no Wipe ran.
  std::filesystem::remove(C("b.txt"));
  form->deletebutton->setEnabled(true);

  form->deletebutton->click();

  // One report for b.txt; a.txt and c.txt around it are still deleted.
  EXPECT_EQ(dialogs.messages, Strings{"error: file C:\\b.txt not found. not deleted."});
  EXPECT_FALSE(std::filesystem::exists(C("a.txt")));
  EXPECT_FALSE(std::filesystem::exists(C("c.txt")));
  EXPECT_EQ(form->pickedbox->Count(), 0);
  EXPECT_TRUE(form->PathList().empty());
  EXPECT_EQ(form->status->Caption(), "delete operation finished");
}

// Between Wipe and Delete the picked name is made to lead elsewhere. Data/f.txt
// is picked; Elsewhere/f.txt is a file of the same name never picked.
struct DeleteSwapCase {
  const char* name;
  std::function<void(const std::string& c)> swap;
  bool deleted;                   // what is now under the picked name is deleted
  std::vector<const char*> kept;  // files that must still be there, under C
};

void PrintTo(const DeleteSwapCase& c, std::ostream* os) { *os << c.name; }

class DeleteSwapTest : public WipeDeleteTest, public ::testing::WithParamInterface<DeleteSwapCase> {};

// Only Unchanged and FileReplacedByASave expect a deletion; every other case expects one report
// and the files in kept still there.
TEST_P(DeleteSwapTest, DeleteRemovesOnlyThePickedFileOrItsSavedSuccessor) {
  std::filesystem::create_directories(C("Data"));
  std::filesystem::create_directories(C("Elsewhere"));
  WriteFile(C("Data/f.txt"), "picked");
  WriteFile(C("Elsewhere/f.txt"), "never picked");
  auto form = Make("C:\\Data");
  AddNamed(*form, {"f.txt"});
  form->wipebutton->click();
  ASSERT_TRUE(form->deletebutton->isEnabled());

  GetParam().swap(c());
  form->deletebutton->click();

  const std::string report = "error: file C:\\Data\\f.txt not found. not deleted.";
  if (GetParam().deleted) {
    EXPECT_TRUE(dialogs.messages.empty());
    // symlink_status, so a link left under the name still counts as existing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(C("Data/f.txt"))));
  } else {
    EXPECT_EQ(dialogs.messages, Strings{report});
    EXPECT_EQ(statusAtMessage, Strings{report});
  }
  for (const char* name : GetParam().kept) EXPECT_TRUE(std::filesystem::exists(C(name))) << name;
  EXPECT_EQ(ReadFile(C("Elsewhere/f.txt")), "never picked");
  EXPECT_EQ(form->status->Caption(), "delete operation finished");
  EXPECT_EQ(form->pickedbox->Count(), 0);
  EXPECT_TRUE(form->PathList().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, DeleteSwapTest,
    ::testing::Values(
        DeleteSwapCase{"Unchanged", [](const std::string&) {}, true, {}},
        DeleteSwapCase{"DirectoryReplacedByALink",
                       [](const std::string& c) {
                         // Data leads to Elsewhere now, so deleting through the name would hit the
                         // never-picked file.
                         ASSERT_EQ(::rename((c + "/Data").c_str(), (c + "/Data.old").c_str()), 0);
                         ASSERT_EQ(::symlink("Elsewhere", (c + "/Data").c_str()), 0);
                       },
                       false,
                       {"Data.old/f.txt"}},
        DeleteSwapCase{"DirectoryMovedAndAnotherMadeUnderItsName",
                       [](const std::string& c) {
                         ASSERT_EQ(::rename((c + "/Data").c_str(), (c + "/Data.old").c_str()), 0);
                         // A new Data directory holding a different f.txt, which must survive.
                         ASSERT_EQ(::mkdir((c + "/Data").c_str(), 0755), 0);
                         WriteFile(c + "/Data/f.txt", "another file");
                       },
                       false,
                       {"Data/f.txt", "Data.old/f.txt"}},
        DeleteSwapCase{"FileReplacedByALink",
                       [](const std::string& c) {
                         ASSERT_EQ(::rename((c + "/Data/f.txt").c_str(), (c + "/kept.txt").c_str()), 0);
                         // The picked file moves to kept.txt and the name becomes a link to
                         // Elsewhere/f.txt; both must stay.
                         ASSERT_EQ(::symlink("../Elsewhere/f.txt", (c + "/Data/f.txt").c_str()), 0);
                       },
                       false,
                       {"Data/f.txt", "kept.txt"}},
        // An editor's save: a new file written beside it and renamed over it.
        DeleteSwapCase{"FileReplacedByASave",
                       [](const std::string& c) {
                         // An editor's save under the same name, which Delete still removes.
                         WriteFile(c + "/Data/f.txt.new", "saved again");
                         ASSERT_EQ(::rename((c + "/Data/f.txt.new").c_str(), (c + "/Data/f.txt").c_str()), 0);
                       },
                       true,
                       {}},
        DeleteSwapCase{
            "FileGone", [](const std::string& c) { std::filesystem::remove(c + "/Data/f.txt"); }, false, {}}),
    [](const ::testing::TestParamInfo<DeleteSwapCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- enable states

enum Effect { kSame, kOn, kOff };

struct StateCase {
  const char* name;
  std::function<void(Tmain&)> run;
  // wipebutton, deletebutton, Remove1, Clear1, FullPath1, wipeunused
  Effect effects[6];
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

// Each table row runs twice: once with all six controls on to start and once with all off.
class EnableTableTest : public WipeDeleteTest, public ::testing::WithParamInterface<std::tuple<StateCase, bool>> {};

TEST_P(EnableTableTest, EachCommandSwitchesItsControlsAndLeavesTheOthers) {
  const auto& [c, startOn] = GetParam();
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteFile(C(name), name);
  auto form = Make();
  AddNamed(*form, {"a.txt", "b.txt"});
  form->filelist->clearSelection();
  // Row 2 of the file list is c.txt (a, b, c), so the Add and Drop rows below add it.
  form->filelist->SetSelected(2, true);  // c.txt, for the adds below
  QObject* controls[6] = {form->wipebutton, form->deletebutton, form->Remove1,
                          form->Clear1,     form->FullPath1,    form->wipeunused};
  // Some controls are QAction objects and the rest widgets, so each is read through the matching
  // type.
  auto enabled = [](QObject* control) {
    if (auto* action = qobject_cast<QAction*>(control)) return action->isEnabled();
    return static_cast<QWidget*>(control)->isEnabled();
  };
  auto setEnabled = [](QObject* control, bool on) {
    if (auto* action = qobject_cast<QAction*>(control)) action->setEnabled(on);
    else static_cast<QWidget*>(control)->setEnabled(on);
  };
  // All six start in the same state, so kSame means the command left that control alone.
  for (QObject* control : controls) setEnabled(control, startOn);

  c.run(*form);

  const char* names[6] = {"wipebutton", "deletebutton", "Remove1", "Clear1", "FullPath1", "wipeunused"};
  for (int i = 0; i < 6; ++i) {
    // kSame expects the starting state, kOn on, kOff off.
    const bool expected = c.effects[i] == kSame ? startOn : c.effects[i] == kOn;
    EXPECT_EQ(enabled(controls[i]), expected) << names[i];
  }
  // The Add button is never switched by the test and is still enabled after every command.
  EXPECT_TRUE(form->BitBtn1->isEnabled());
}

// A real mouse click at the centre of the row, so the pick list changes its selection the way a
// user would.
void ClickPickListRow(Tmain& form, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  const QModelIndex index = form.pickedbox->model()->index(row, 0);
  QTest::mouseClick(form.pickedbox->viewport(), Qt::LeftButton, modifiers,
                    form.pickedbox->visualRect(index).center());
}

// Adding turns on Wipe and Clear; a selection turns on Remove and Full path; a Remove that empties
// the list turns those four off, as Clear does; Wipe turns Delete on and the list controls off;
// Delete turns all five off. No row touches wipeunused.
const StateCase kStateCases[] = {
    {"AddButton", [](Tmain& f) { f.BitBtn1Click(f.BitBtn1); }, {kOn, kSame, kSame, kOn, kSame, kSame}},
    {"Drop", [](Tmain& f) { f.pickedbox->DropFrom(f.filelist); }, {kOn, kSame, kSame, kOn, kSame, kSame}},
    {"SelectionChange", [](Tmain& f) { ClickPickListRow(f, 0); }, {kSame, kSame, kOn, kSame, kOn, kSame}},
    {"RemoveLeavingItems",
     [](Tmain& f) {
       f.pickedbox->SetSelected(0, true);
       f.Remove1Click(f.Remove1);
     },
     {kSame, kSame, kSame, kSame, kSame, kSame}},
    {"RemoveLeavingNone",
     [](Tmain& f) {
       f.pickedbox->SetSelected(0, true);
       f.pickedbox->SetSelected(1, true);
       f.Remove1Click(f.Remove1);
     },
     {kOff, kSame, kOff, kOff, kOff, kSame}},
    {"Clear", [](Tmain& f) { f.Clear1Click(f.Clear1); }, {kOff, kSame, kOff, kOff, kOff, kSame}},
    {"Wipe", [](Tmain& f) { f.wipebuttonClick(f.wipebutton); }, {kOff, kOn, kOff, kOff, kOff, kSame}},
    {"Delete", [](Tmain& f) { f.deletebuttonClick(f.deletebutton); }, {kOff, kOff, kOff, kOff, kOff, kSame}},
};

// Eight rows times two starting states make 16 instances, named after the row with _FromAllOn or
// _FromAllOff.
INSTANTIATE_TEST_SUITE_P(Cases, EnableTableTest,
                         ::testing::Combine(::testing::ValuesIn(kStateCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<StateCase, bool>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_FromAllOn" : "_FromAllOff");
                         });

}  // namespace
}  // namespace kw
