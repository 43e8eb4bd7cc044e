/*
 * Tests the layer that maps program paths with drive letters, such as "D:\\plain.txt", onto host
 * directories through a DriveMap. A fixture gives each test a fresh drive D holding one entry of
 * each kind: plain, hidden, read-only, directory, fifo, symbolic links, a second hard name and a
 * name with a backslash. The tests check attributes, opening, writing, identity, filler files,
 * deletion, listing, the current directory, extents, memory residence and free space against those
 * entries. Tests that need a disk, /dev/shm or a tmpfs mount make their own drives and skip when
 * the host lacks them.
 */
#include "platform/host_file_system.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "common/fixtures.h"
#include "common/hooked_files.h"
#include "platform/drive_map.h"
#include "platform/io_error.h"
#include "platform/paths.h"

namespace kw {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Drive D: is a fresh temporary directory holding one of each kind of entry.
class HostFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // "plain" is 5 bytes; later tests rely on this size and these letters, such as FileSize 5 and
    // "pABin".
    WriteFile(drive / "plain.txt", "plain");
    WriteFile(drive / ".hidden", "hidden");
    WriteFile(drive / "readonly.txt", "readonly");
    ::chmod((drive / "readonly.txt").c_str(), 0444);
    std::filesystem::create_directory(drive / "sub");
    ::mkfifo((drive / "fifo").c_str(), 0644);
    ::symlink((drive / "plain.txt").c_str(), (drive / "link").c_str());
    ::symlink((drive / "missing").c_str(), (drive / "dangling").c_str());
    ::link((drive / "plain.txt").c_str(), (drive / "second-name").c_str());
    // A host name containing a backslash cannot be named by a program path, where the backslash
    // separates components, so the listing test expects it absent.
    WriteFile(drive / "back\\slash", "x");
  }
  // For example, D("sub") gives "D:\\sub".
  static std::string D(const std::string& name) { return "D:\\" + name; }
  TempDir drive;
  // C maps to the host root and D to the temporary directory; SetDrives in a test changes only
  // this instance.
  HostFileSystem files{DriveMap({{'C', "/"}, {'D', drive.path()}})};
};

// Regular files get kAttrArchive, a leading dot adds kAttrHidden, a 0444 mode adds kAttrReadOnly,
// and the fifo reports kAttrSystem; a dangling link answers nullopt, just as a missing name does.
TEST_F(HostFiles, AttributesAndExistence) {
  struct Case {
    const char* name;
    std::optional<int> attributes;  // none: names nothing
    bool isFile;
  };
  const Case cases[] = {
      {"plain.txt", kAttrArchive, true},
      {".hidden", kAttrArchive | kAttrHidden, true},
      {"readonly.txt", kAttrArchive | kAttrReadOnly, true},
      {"sub", kAttrDirectory, false},
      {"fifo", kAttrSystem, false},
      {"link", kAttrArchive, true},  // a link to a file is that file
      {"dangling", std::nullopt, false},
      {"missing", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(files.GetAttributes(D(c.name)), c.attributes) << c.name;
    EXPECT_EQ(files.FileExists(D(c.name)), c.isFile) << c.name;
  }
  EXPECT_TRUE(files.DirectoryExists("D:\\sub"));
  // The drive root itself counts as a directory.
  EXPECT_TRUE(files.DirectoryExists("D:\\"));
  EXPECT_FALSE(files.FileExists("Q:\\plain.txt"));  // no such drive
}

// 0444 cleared of read-only becomes 0444 | 0200 = 0644, and set again it returns to 0444, so group
// and other bits are never touched.
TEST_F(HostFiles, ClearingReadOnlySetsTheOwnersWriteBitOnly) {
  ASSERT_EQ(files.SetAttributes(D("readonly.txt"), kAttrArchive), std::error_code());
  // The 07777 mask keeps the permission and special bits and drops the file-type bits.
  EXPECT_EQ(testing::Stat(drive / "readonly.txt").st_mode & 07777, 0644u);
  ASSERT_EQ(files.SetAttributes(D("readonly.txt"), kAttrArchive | kAttrReadOnly), std::error_code());
  EXPECT_EQ(testing::Stat(drive / "readonly.txt").st_mode & 07777, 0444u);
  // A missing name is answered with ENOENT rather than raised.
  EXPECT_EQ(files.SetAttributes(D("missing"), kAttrArchive), SystemError(ENOENT));
}

// Error 0 means success; the link to plain.txt opens as the file it leads to, while the read-only
// file, directory, fifo and dangling link each give their own errno.
TEST_F(HostFiles, OpenExistingOpensOnlyWritableRegularFiles) {
  struct Case {
    const char* name;
    int error;
  };
  const Case cases[] = {
      {"plain.txt", 0}, {".hidden", 0},  {"link", 0},          {"readonly.txt", EACCES},
      {"sub", EISDIR},  {"fifo", ENXIO}, {"dangling", ENOENT}, {"missing", ENOENT},
  };
  for (const auto& c : cases) {
    FileHandle file = kNoFile;
    // value() compares the raw number, so a case with 0 demands that no error at all was returned.
    EXPECT_EQ(files.OpenExisting(D(c.name), file).value(), c.error) << c.name;
    // The handle is set only on success and stays kNoFile on every failure.
    EXPECT_EQ(file != kNoFile, c.error == 0) << c.name;
    if (file != kNoFile) files.Close(file);
  }
  // Devices are never opened, also when named through the drive map.
  files.SetDrives(DriveMap({{'C', "/"}, {'D', drive.path()}, {'V', "/dev"}}));
  FileHandle file = kNoFile;
  // Device nodes give ENXIO just as the fifo did, whichever drive names them.
  EXPECT_EQ(files.OpenExisting("V:\\null", file), SystemError(ENXIO));
  EXPECT_EQ(files.OpenExisting("V:\\zero", file), SystemError(ENXIO));
}

// "AB" at offset 1 over "plain" gives "pABin", and the size stays 5, so opening did not truncate.
TEST_F(HostFiles, WritesReachTheFileAtTheirOffsetWithoutTruncating) {
  FileHandle file = kNoFile;
  ASSERT_EQ(files.OpenExisting(D("plain.txt"), file), std::error_code());
  EXPECT_EQ(files.FileSize(file), 5);
  files.WriteAt(file, 1, "AB", 2);
  files.Sync(file);
  files.Close(file);
  EXPECT_EQ(ReadFile(drive / "plain.txt"), "pABin");
}

// The in-place forms answer with the system's error number where the
// raising forms raise it.
TEST_F(HostFiles, TheTryFormsAnswerWhatThePlainFormsRaise) {
  FileHandle file = kNoFile;
  ASSERT_EQ(files.OpenExisting(D("plain.txt"), file), std::error_code());
  // The Try forms return an error_code instead of raising an IoError.
  EXPECT_EQ(files.TryWriteAt(file, 0, "PL", 2), std::error_code());
  EXPECT_EQ(files.TrySync(file), std::error_code());
  EXPECT_EQ(files.TryClose(file), std::error_code());
  // "PL" at offset 0 over "plain" gives "PLain".
  EXPECT_EQ(ReadFile(drive / "plain.txt"), "PLain");
  // A descriptor open for reading only refuses writes.
  const int readOnly = ::open((drive / "plain.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  // A raw descriptor from ::open is passed where a FileHandle is expected; opened read-only, it
  // refuses the write with EBADF.
  EXPECT_EQ(files.TryWriteAt(readOnly, 0, "x", 1), SystemError(EBADF));
  try {
    files.WriteAt(readOnly, 0, "x", 1);
    ADD_FAILURE() << "no error raised";
  } catch (const IoError& error) {
    // The raised IoError carries the same number that the Try form returned.
    EXPECT_EQ(error.code(), EBADF);
  }
  // This close succeeds, so from here on the descriptor is invalid and every later call on it gets
  // EBADF.
  EXPECT_EQ(files.TryClose(readOnly), std::error_code());
  // The refused writes left the contents unchanged.
  EXPECT_EQ(ReadFile(drive / "plain.txt"), "PLain");
  // A handle that is closed already.
  EXPECT_EQ(files.TrySync(readOnly), SystemError(EBADF));
  EXPECT_THROW(files.Sync(readOnly), IoError);
  // A second close is reported, not ignored.
  EXPECT_EQ(files.TryClose(readOnly), SystemError(EBADF));
  EXPECT_THROW(files.Close(readOnly), IoError);
}

// plain.txt and second-name are two hard names of one file, and link is followed to it, so all
// three report 2 names; .hidden has only its own.
TEST_F(HostFiles, AnOpenFileIsIdentifiedWithItsNumberOfNames) {
  struct Case {
    const char* name;
    std::uint64_t links;
  };
  const Case cases[] = {{"plain.txt", 2}, {"second-name", 2}, {"link", 2}, {".hidden", 1}};
  for (const auto& c : cases) {
    FileHandle file = kNoFile;
    ASSERT_EQ(files.OpenExisting(D(c.name), file), std::error_code()) << c.name;
    FileId id;
    std::uint64_t links = 0;
    // The identity read from the open handle must equal the one read from the name.
    EXPECT_EQ(files.IdentifyFile(file, id, links), std::error_code()) << c.name;
    NameIdentity named;
    ASSERT_EQ(files.IdentifyName(D(c.name), named), std::error_code()) << c.name;
    EXPECT_EQ(id, named.file) << c.name;
    EXPECT_EQ(links, c.links) << c.name;
    files.Close(file);
    // Closed, it cannot be told apart: the answer says so, the values stay.
    EXPECT_EQ(files.IdentifyFile(file, id, links), SystemError(EBADF)) << c.name;
    EXPECT_EQ(id, named.file) << c.name;
  }
}

// Filler opens refuse any name that could write into another file: a symbolic link gives ELOOP in
// either mode, a file with a second hard name gives EMLINK, and directories, fifos and read-only
// files are refused too.
TEST_F(HostFiles, FillerFilesAreNeverReachedThroughALink) {
  // Given contents, so that a reopen can be seen to keep them and a create to truncate them.
  WriteFile(drive / "old.tmp", "leftover");
  ::symlink((drive / "plain.txt").c_str(), (drive / "unused1.tmp").c_str());
  struct Case {
    const char* name;
    FillerOpen mode;
    int error;
    const char* contentsAfter;  // of the file at the name, nullptr: not a file of ours
  };
  const Case cases[] = {
      {"new.tmp", FillerOpen::kCreate, 0, ""},
      {"new2.tmp", FillerOpen::kReopen, ENOENT, nullptr},
      {"old.tmp", FillerOpen::kReopen, 0, "leftover"},
      {"old.tmp", FillerOpen::kCreate, 0, ""},  // reused, truncated
      {"unused1.tmp", FillerOpen::kCreate, ELOOP, nullptr},
      {"unused1.tmp", FillerOpen::kReopen, ELOOP, nullptr},
      {"second-name", FillerOpen::kCreate, EMLINK, nullptr},
      {"sub", FillerOpen::kCreate, EISDIR, nullptr},
      {"fifo", FillerOpen::kCreate, ENXIO, nullptr},
      {"readonly.txt", FillerOpen::kCreate, EACCES, nullptr},
  };
  for (const auto& c : cases) {
    FileHandle file = kNoFile;
    // The cases share one drive and run in order, so the kCreate of old.tmp comes after the
    // kReopen that left it whole.
    EXPECT_EQ(files.OpenFiller(D(c.name), c.mode, file).value(), c.error) << c.name;
    if (file != kNoFile) files.Close(file);
    // A null contentsAfter skips the read, since that name is not a file the test owns.
    if (c.contentsAfter) {
      EXPECT_EQ(ReadFile(drive / c.name), c.contentsAfter) << c.name;
    }
  }
  // What the links lead to is untouched.
  EXPECT_EQ(ReadFile(drive / "plain.txt"), "plain");
  // Together with plain.txt above, this shows that no refused open wrote through unused1.tmp or
  // second-name, which both lead to plain.txt.
  EXPECT_EQ(ReadFile(drive / "readonly.txt"), "readonly");
}

// A read-only file gives EACCES and a directory EISDIR; a dangling link is removed as the link
// itself.
TEST_F(HostFiles, DeleteRefusesReadOnlyFilesAndDirectories) {
  struct Case {
    const char* name;
    int error;
  };
  const Case cases[] = {
      {"plain.txt", 0}, {"readonly.txt", EACCES}, {"sub", EISDIR}, {"missing", ENOENT}, {"dangling", 0},
  };
  // The cases run in order on the fixture's drive; the missing name stays missing.
  for (const auto& c : cases) EXPECT_EQ(files.DeleteFile(D(c.name)).value(), c.error) << c.name;
  // The refused read-only file survives, while the deleted plain.txt is gone.
  EXPECT_TRUE(std::filesystem::exists(drive / "readonly.txt"));
  EXPECT_FALSE(std::filesystem::exists(drive / "plain.txt"));
}

// Delete of a picked name, after the name was made to lead elsewhere
// between the pick and the Delete: docs/report.txt is picked (or the link
// docs/shortcut to it); other/report.txt is a file of the same name that was
// never picked.
TEST(HostFilesDeletePicked, RemovesOnlyThePickedFileOrItsSavedSuccessor) {
  // swap runs between IdentifyName and DeletePicked, changing what the picked name leads to.
  struct Case {
    const char* name;
    const char* picked;  // under docs
    std::function<void(const std::filesystem::path&)> swap;
    int error;
    std::vector<const char*> gone;  // besides what swap removed, under the drive
    std::vector<const char*> kept;
  };
  namespace fs = std::filesystem;
  // A delete succeeds only where the name still leads to the picked file, or to a file renamed
  // over it; otherwise it gives ENOENT, or EISDIR when the name now holds a directory.
  const Case cases[] = {
      {"Unchanged", "report.txt", [](const fs::path&) {}, 0, {"docs/report.txt"}, {"other/report.txt"}},
      {"DirectoryReplacedByALink",
       "report.txt",
       [](const fs::path& d) {
         // The name now leads to other/report.txt, a different file of the same name, so nothing
         // is deleted.
         fs::rename(d / "docs", d / "docs.old");
         fs::create_directory_symlink("other", d / "docs");
       },
       ENOENT,
       {},
       {"other/report.txt", "docs.old/report.txt"}},
      {"DirectoryMovedAndAnotherMadeUnderItsName",
       "report.txt",
       [](const fs::path& d) {
         fs::rename(d / "docs", d / "docs.old");
         fs::create_directory(d / "docs");
         // The new file under the same path has an identity other than the picked one.
         WriteFile(d / "docs/report.txt", "new");
       },
       ENOENT,
       {},
       {"docs/report.txt", "docs.old/report.txt", "other/report.txt"}},
      // A link to where the picked file went: the name still leads to it.
      {"DirectoryMovedAndLinkedBack",
       "report.txt",
       [](const fs::path& d) {
         fs::rename(d / "docs", d / "docs.old");
         // The link leads back to the moved directory, so the name still reaches the picked file
         // and that file is deleted.
         fs::create_directory_symlink("docs.old", d / "docs");
       },
       0,
       {"docs.old/report.txt"},
       {"other/report.txt"}},
      {"FileReplacedByALink",
       "report.txt",
       [](const fs::path& d) {
         fs::rename(d / "docs/report.txt", d / "kept.txt");
         // The relative target resolves from docs to other/report.txt.
         fs::create_symlink("../other/report.txt", d / "docs/report.txt");
       },
       ENOENT,
       {},
       {"docs/report.txt", "kept.txt", "other/report.txt"}},
      {"FileReplacedByASecondNameOfAnother",
       "report.txt",
       [](const fs::path& d) {
         fs::rename(d / "docs/report.txt", d / "kept.txt");
         // The name becomes a second name of other/report.txt, whose identity differs from the
         // picked file's.
         fs::create_hard_link(d / "other/report.txt", d / "docs/report.txt");
       },
       ENOENT,
       {},
       {"docs/report.txt", "kept.txt", "other/report.txt"}},
      {"FileReplacedByASave",
       "report.txt",
       [](const fs::path& d) {
         WriteFile(d / "docs/report.txt.new", "saved again");
         // Written to a temporary name and renamed over the old one, as a save does; although its
         // identity is new, it is deleted as the successor.
         fs::rename(d / "docs/report.txt.new", d / "docs/report.txt");
       },
       0,
       {"docs/report.txt"},
       {"other/report.txt"}},
      {"FileGone", "report.txt", [](const fs::path& d) { fs::remove(d / "docs/report.txt"); }, ENOENT, {},
       {"other/report.txt"}},
      {"FileReplacedByADirectory",
       "report.txt",
       [](const fs::path& d) {
         fs::remove(d / "docs/report.txt");
         // The name now holds a directory, so EISDIR.
         fs::create_directory(d / "docs/report.txt");
       },
       EISDIR,
       {},
       {"docs/report.txt", "other/report.txt"}},
      // A link picked as such is removed as such; what it leads to stays.
      {"PickedLinkUnchanged", "shortcut", [](const fs::path&) {}, 0, {"docs/shortcut"},
       {"docs/report.txt", "other/report.txt"}},
      {"PickedLinkReplacedByAnotherLink",
       "shortcut",
       [](const fs::path& d) {
         // Made before the old one goes, so that it cannot get its number.
         fs::create_symlink("../other/report.txt", d / "docs/shortcut.new");
         // The rename replaces the picked link in one step; the new link is another file, so
         // ENOENT and it stays.
         fs::rename(d / "docs/shortcut.new", d / "docs/shortcut");
       },
       ENOENT,
       {},
       {"docs/shortcut", "docs/report.txt", "other/report.txt"}},
  };
  // Each case gets its own drive and layer, so no swap affects a later case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir drive;
    fs::create_directory(drive / "docs");
    fs::create_directory(drive / "other");
    WriteFile(drive / "docs/report.txt", "picked");
    WriteFile(drive / "other/report.txt", "never picked");
    // The relative target "report.txt" resolves inside docs.
    fs::create_symlink("report.txt", drive / "docs/shortcut");
    HostFileSystem files{DriveMap({{'D', drive.path()}})};
    const std::string path = std::string("D:\\docs\\") + c.picked;
    NameIdentity picked;
    // For "shortcut" this identifies the link itself, as PickedLinkUnchanged shows by removing
    // only the link.
    ASSERT_EQ(files.IdentifyName(path, picked), std::error_code());

    c.swap(drive.path());
    EXPECT_EQ(files.DeletePicked(path, picked).value(), c.error);

    // symlink_status checks each name as itself, so a dangling link still counts as present.
    for (const char* name : c.gone) EXPECT_FALSE(fs::exists(fs::symlink_status(drive / name))) << name;
    for (const char* name : c.kept) EXPECT_TRUE(fs::exists(fs::symlink_status(drive / name))) << name;
    // In every case the file that was never picked keeps its contents.
    EXPECT_EQ(ReadFile(drive / "other/report.txt"), "never picked");
  }
}

// Read-only files are refused with EACCES here, just as DeleteFile refuses them.
TEST_F(HostFiles, DeletePickedRefusesAReadOnlyFileAsDeleteDoes) {
  NameIdentity picked;
  ASSERT_EQ(files.IdentifyName(D("readonly.txt"), picked), std::error_code());
  EXPECT_EQ(files.DeletePicked(D("readonly.txt"), picked).value(), EACCES);
  EXPECT_TRUE(std::filesystem::exists(drive / "readonly.txt"));
}

TEST_F(HostFiles, ListingNamesWhatAProgramPathCanName) {
  std::vector<DirEntry> entries;
  ASSERT_EQ(files.ListDirectory("D:\\", entries), std::error_code());
  // Sorted, so the check does not depend on the order of the listing.
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
  std::vector<std::pair<std::string, int>> got;
  for (auto& e : entries) got.emplace_back(e.name, e.attributes);
  // In a listing a dangling link reports kAttrSystem, where GetAttributes answers nullopt, and the
  // backslash name is absent.
  const std::vector<std::pair<std::string, int>> expected = {
      {".hidden", kAttrArchive | kAttrHidden},
      {"dangling", kAttrSystem},  // a link that leads nowhere is no file
      {"fifo", kAttrSystem},
      {"link", kAttrArchive},
      {"plain.txt", kAttrArchive},
      {"readonly.txt", kAttrArchive | kAttrReadOnly},
      {"second-name", kAttrArchive},
      {"sub", kAttrDirectory},
  };
  EXPECT_EQ(got, expected);
  // entries still holds the first listing; the failing call must empty it.
  EXPECT_EQ(files.ListDirectory("D:\\missing", entries), SystemError(ENOENT));
  EXPECT_TRUE(entries.empty()) << "what was listed before is no listing of the missing directory";
}

// What the file list shows, told from the entries' kinds, is what the
// listing's attributes give, through this layer and through the one built on
// ListDirectory alike.
TEST_F(HostFiles, TheFilesListedAreTheRegularFilesAndTheLinksToThemThatAreNotHidden) {
  ::symlink((drive / "sub").c_str(), (drive / "dirlink").c_str());
  ::symlink((drive / ".hidden").c_str(), (drive / "to-hidden").c_str());
  // dirlink, fifo, dangling and .hidden are left out; to-hidden is listed because the link's own
  // name has no leading dot.
  const std::vector<std::string> expected = {"link", "plain.txt", "readonly.txt", "second-name", "to-hidden"};
  testing::HookedFiles onListing(files);  // ListFiles as FileSystem builds it
  // Both layers must give the same list.
  for (FileSystem* layer : {static_cast<FileSystem*>(&files), static_cast<FileSystem*>(&onListing)}) {
    // Begins with a stale name, so ListFiles must replace the vector's contents rather than append
    // to them.
    std::vector<std::string> names{"left over"};
    ASSERT_EQ(layer->ListFiles("D:\\", names), std::error_code());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(layer->ListFiles("D:\\missing", names), SystemError(ENOENT));
    EXPECT_TRUE(names.empty());
  }
}

TEST_F(HostFiles, CurrentDirectoryFollowsProgramPaths) {
  // Saved so that the process's working directory can be restored at the end.
  const std::string before = std::filesystem::current_path();
  // The process's real working directory moves too, as the next check shows.
  files.SetCurrentDir("D:\\sub");
  EXPECT_EQ(files.GetCurrentDir(), "D:\\sub");
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(drive / "sub"));
  // Paths without a drive letter are relative to it; "\x" is on its drive.
  WriteFile(drive / "sub/here.txt", "x");
  // "here.txt" is resolved in D:\\sub, and "\\plain.txt" at the root of the current drive D.
  EXPECT_TRUE(files.FileExists("here.txt"));
  EXPECT_TRUE(files.FileExists("\\plain.txt"));
  files.SetCurrentDir("D:\\");
  EXPECT_EQ(files.GetCurrentDir(), "D:\\");
  // A trailing backslash after a file's name makes it no file.
  EXPECT_FALSE(files.FileExists("D:\\plain.txt\\"));
  // A drive whose root is a symbolic link is still found from the current directory.
  ::symlink(drive.path().c_str(), (drive.path() + "-link").c_str());
  files.SetDrives(DriveMap({{'E', drive.path() + "-link"}}));
  // E's root is a link to the working directory, and the directory is still found as E's root.
  EXPECT_EQ(files.GetCurrentDir(), "E:\\");
  ::unlink((drive.path() + "-link").c_str());
  // A current directory that no drive holds has no program path.
  files.SetDrives(DriveMap({{'D', drive.path() + "/sub"}}));
  // D now maps to the sub directory, while the working directory is its parent, which no drive
  // holds.
  EXPECT_EQ(files.GetCurrentDir(), std::nullopt);
  files.SetDrives(DriveMap({{'C', "/"}, {'D', drive.path()}}));
  try {
    files.SetCurrentDir("D:\\missing");
    ADD_FAILURE() << "no error";
  } catch (const IoError& e) {
    EXPECT_EQ(e.code(), ENOENT);
    // 2 is the number of ENOENT here; the message pairs it with the system's text.
    EXPECT_STREQ(e.what(), "I/O error 2: No such file or directory");
  }
  std::filesystem::current_path(before);
}

// Every extent of a file in many pieces, placed on the device although its
// bytes were only in the page cache when asked; none where there is no map.
TEST(HostFilesExtents, EveryExtentOfAFragmentedFileAndNoneWithoutAMap) {
  TempDir onDisk("/var/tmp");
  const std::string path = onDisk / "holes.bin";
  constexpr int kPieces = 200;  // more than one request's worth
  const std::string block(4096, 'x');
  {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    // 4 KiB blocks at offsets 0, 8192, 16384 and so on, each followed by a hole, for 200 separate
    // pieces; block 3 lands at 24576.
    for (int i = 0; i < kPieces; ++i) ASSERT_EQ(::pwrite(fd, block.data(), block.size(), off_t{2} * i * 4096), 4096);
    ::close(fd);
  }
  HostFileSystem files;
  const int fd = ::open(path.c_str(), O_RDWR);
  // Asked right after writing, without a sync, so the bytes may still be in the page cache.
  const auto extents = files.FileExtents(fd);
  if (!extents) {
    ::close(fd);
    GTEST_SKIP() << "the file system under /var/tmp keeps no extent map";
  }
  ASSERT_EQ(extents->size(), static_cast<std::size_t>(kPieces));
  for (int i = 0; i < kPieces; ++i) {
    const Extent& e = (*extents)[static_cast<std::size_t>(i)];
    // Each extent starts where its block was written: 2 × i × 4096.
    EXPECT_EQ(e.logical, std::uint64_t{2} * i * 4096) << i;
    EXPECT_EQ(e.length, 4096u) << i;
    EXPECT_NE(e.physical, 0u) << i;
    // Neither delayed nor unknown placement, so each extent has a real place on the device.
    EXPECT_EQ(e.flags & (kExtentDelalloc | kExtentUnknown), 0u) << i;
    // Only the final extent carries kExtentLast.
    EXPECT_EQ((e.flags & kExtentLast) != 0, i == kPieces - 1) << i;
  }
  // The same map when asked again.
  const auto again = files.FileExtents(fd);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->size(), extents->size());
  // A second request gives the same placement.
  EXPECT_EQ(again->back().physical, extents->back().physical);
  ::close(fd);

  TempDir shm("/dev/shm");
  WriteFile(shm / "f.bin", block);
  const int shmFd = ::open((shm / "f.bin").c_str(), O_RDWR);
  // tmpfs keeps no extent map, and neither does an invalid handle.
  EXPECT_FALSE(files.FileExtents(shmFd).has_value());
  ::close(shmFd);
  EXPECT_FALSE(files.FileExtents(kNoFile).has_value());
}

// A file of tmpfs is kept in memory alone; one on the disk is not, and
// neither is a handle that names nothing (it cannot tell).
TEST(HostFilesMemory, AFileOfTmpfsIsHeldInMemory) {
  HostFileSystem files;
  TempDir shm("/dev/shm");
  WriteFile(shm / "f.bin", "x");
  const int shmFd = ::open((shm / "f.bin").c_str(), O_RDWR);
  EXPECT_TRUE(files.HeldInMemory(shmFd));
  ::close(shmFd);
  EXPECT_FALSE(files.HeldInMemory(kNoFile));
  TempDir onDisk("/var/tmp");
  struct statfs fs {};
  ASSERT_EQ(::statfs(onDisk.path().c_str(), &fs), 0);
  // The disk case is meaningful only when /var/tmp is not tmpfs.
  if (fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << "/var/tmp is a tmpfs here";
  WriteFile(onDisk / "f.bin", "x");
  const int diskFd = ::open((onDisk / "f.bin").c_str(), O_RDWR);
  EXPECT_FALSE(files.HeldInMemory(diskFd));
  ::close(diskFd);
}

TEST(HostFilesFree, FreeBytesOfATmpfsDrive) {
  // A 4 MiB mount: 4 << 20 = 4194304 bytes.
  testing::TmpfsMount tmpfs(4 << 20);
  if (!tmpfs.ok()) GTEST_SKIP() << tmpfs.why();
  HostFileSystem files(DriveMap({{'T', tmpfs.path()}}));
  // A lowercase letter names the same drive as 'T'.
  const std::optional<std::int64_t> empty = files.DiskFree(DriveNumber('t'));
  ASSERT_EQ(empty, 4 << 20);
  WriteFile(tmpfs / "one-mib", std::string(1 << 20, 'x'));
  // A 1 MiB file lowers the free space by exactly 1048576, leaving 3145728.
  EXPECT_EQ(files.DiskFree(DriveNumber('T')), *empty - (1 << 20));
  EXPECT_EQ(files.DiskFree(DriveNumber('Q')), std::nullopt);  // no such drive
}

}  // namespace
}  // namespace kw
