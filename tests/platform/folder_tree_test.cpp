// The walk of a folder on real directories: its order, what it lists of
// each kind, what it leaves, its depth, its stop, and the directory handles
// that reach every level again.

#include "platform/folder_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "common/as_nobody.h"
#include "common/deep_tree.h"
#include "common/fixtures.h"
#include "common/hooked_files.h"
#include "common/nested_tree.h"
#include "platform/host_file_system.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using testing::HookedFiles;
using testing::MakeDeepTree;
using testing::RemoveTreeAt;
using testing::TempDir;
using testing::TmpfsMount;
using testing::WriteFile;

// Each listed file becomes the program path of its directory index plus its name, in the order the
// walk listed them, so a test can compare the walk's order directly.
std::vector<std::string> FilePaths(const FolderTree& tree) {
  std::vector<std::string> paths;
  for (const auto& file : tree.files) paths.push_back(tree.PathOf(file.directory, file.entry.name));
  return paths;
}

// Only entries left for the given reason, as program paths and in the walk's order.
std::vector<std::string> LeftPaths(const FolderTree& tree, FolderTree::Why why) {
  std::vector<std::string> paths;
  for (const auto& left : tree.left)
    if (left.why == why) paths.push_back(tree.PathOf(left.directory, left.name));
  return paths;
}

// Leaves a socket entry in the directory: binding creates it, and closing the descriptor keeps it.
// At most one byte less than sun_path is copied, so the zeroed last byte ends the name.
void MakeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// The drive directory is the program's D:, and outside is a second directory that the map cannot
// name. Links and extra hard links point there to test what the walk must not reach.
class FolderWalk : public ::testing::Test {
 protected:
  std::string Folder(const std::string& name) { return "D:\\" + name; }
  // Walks with no expected folder identity and with the given stop callback. A failed walk is
  // reported, but its tree is still returned for the checks that follow.
  FolderTree Walk(FileSystem& layer, const std::string& path, const WalkGoing& going = {}) {
    FolderTree tree;
    EXPECT_EQ(WalkFolder(layer, path, std::nullopt, going, tree), std::error_code()) << path;
    return tree;
  }
  FolderTree Walk(const std::string& path) { return Walk(files, path); }

  TempDir drive;
  TempDir outside;
  // Its only drive is D at the drive directory, so nothing under outside has a program path.
  HostFileSystem files{DriveMap({{'D', drive.path()}})};
};

TEST_F(FolderWalk, ListsByNameFilesBeforeSubdirectoriesDepthFirst) {
  testing::MakeNestedTree(drive / "top");
  const FolderTree tree = Walk(Folder("top"));
  // Names are sorted, and a directory's own files come before those of its subdirectories: m and z
  // of top, then a, then b with x.txt ahead of b\inner's deep.txt.
  EXPECT_EQ(FilePaths(tree), (std::vector<std::string>{"D:\\top\\m.txt", "D:\\top\\z.txt", "D:\\top\\a\\y.txt",
                                                       "D:\\top\\b\\x.txt", "D:\\top\\b\\inner\\deep.txt"}));
  // Index 0 is top itself, followed by a, b and b\inner in depth-first order. PathOf with an index
  // alone names a directory.
  ASSERT_EQ(tree.directories.size(), 4u);
  EXPECT_EQ(tree.PathOf(1), "D:\\top\\a");
  EXPECT_EQ(tree.PathOf(3), "D:\\top\\b\\inner");
  EXPECT_EQ(tree.bytes, 6);
  EXPECT_TRUE(tree.left.empty());
}

TEST_F(FolderWalk, ListsLinksAndSpecialEntriesWithoutFollowingOrOpeningThem) {
  const std::string top = drive / "top";
  fs::create_directories(top);
  WriteFile(outside / "secret.txt", "outside");
  fs::create_directories(outside / "dir");
  WriteFile(outside / "dir/inner.txt", "outside");
  ::symlink((outside / "secret.txt").c_str(), (top + "/to-file").c_str());
  ::symlink((outside / "dir").c_str(), (top + "/to-dir").c_str());
  ::symlink("/", (top + "/to-root").c_str());
  ASSERT_EQ(::mkfifo((top + "/fifo").c_str(), 0644), 0);
  MakeSocket(top + "/socket");
  // Making a device node needs privilege; when it fails, no device entry is expected.
  const bool device = ::mknod((top + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  fs::create_directories(top + "/empty");
  const FolderTree tree = Walk(Folder("top"));
  // No regular file is listed: to-file points at secret.txt outside, and it is not followed.
  EXPECT_TRUE(tree.files.empty());
  std::vector<std::pair<std::string, FolderEntry::Kind>> others;
  for (const auto& other : tree.others) others.emplace_back(other.entry.name, other.entry.kind);
  std::vector<std::pair<std::string, FolderEntry::Kind>> expected = {{"fifo", FolderEntry::Kind::kFifo},
                                                                     {"socket", FolderEntry::Kind::kSocket},
                                                                     {"to-dir", FolderEntry::Kind::kLink},
                                                                     {"to-file", FolderEntry::Kind::kLink},
                                                                     {"to-root", FolderEntry::Kind::kLink}};
  // Sorted by name, null falls between fifo and socket.
  if (device) expected.insert(expected.begin() + 1, {"null", FolderEntry::Kind::kDevice});
  EXPECT_EQ(others, expected);
  // Top and empty only: to-dir is not entered, and empty counts as listed although it holds
  // nothing.
  ASSERT_EQ(tree.directories.size(), 2u);
  EXPECT_EQ(tree.directories[1].name, "empty");
  EXPECT_TRUE(tree.directories[1].listed);
}

TEST_F(FolderWalk, KeepsANameThatIsNoUtf8AndCountsHardLinks) {
  const std::string top = drive / "top";
  fs::create_directories(top);
  const std::string odd = "caf\xe9\xff.txt";
  WriteFile(top + "/" + odd, "x");
  WriteFile(top + "/one", "1");
  ::link((top + "/one").c_str(), (top + "/two").c_str());
  const FolderTree tree = Walk(Folder("top"));
  // In name order the odd name sorts before one and two, so one is at 1 and two at 2. Both share
  // an id and show two links.
  ASSERT_EQ(tree.files.size(), 3u);
  EXPECT_EQ(tree.files[0].entry.name, odd);
  EXPECT_EQ(tree.files[1].entry.links, 2u);
  EXPECT_EQ(tree.files[1].entry.id, tree.files[2].entry.id);
}

TEST_F(FolderWalk, LeavesAFileSystemMountedInsideAndNamesIt) {
  const std::string top = drive / "top";
  fs::create_directories(top + "/mnt");
  WriteFile(top + "/here.txt", "h");
  TmpfsMount mounted(1 << 20);
  // The test is skipped where no tmpfs can be made, for example without the privilege to mount.
  if (!mounted.ok()) GTEST_SKIP() << mounted.why();
  // A bind mount puts the tmpfs over top\mnt, so there.txt, written next, lives on another file
  // system.
  ASSERT_EQ(::mount(mounted.path().c_str(), (top + "/mnt").c_str(), nullptr, MS_BIND, nullptr), 0);
  WriteFile(top + "/mnt/there.txt", "t");
  const FolderTree tree = Walk(Folder("top"));
  ::umount2((top + "/mnt").c_str(), MNT_DETACH);
  EXPECT_EQ(FilePaths(tree), std::vector<std::string>{"D:\\top\\here.txt"});
  // The mount point is recorded as left, not walked.
  EXPECT_EQ(LeftPaths(tree, FolderTree::Why::kOtherFileSystem), std::vector<std::string>{"D:\\top\\mnt"});
}

TEST_F(FolderWalk, WalksATreeDeeperThanPathMaxWithFewHandles) {
  const std::string top = drive / "top";
  fs::create_directories(top);
  const int depth = MakeDeepTree(top, "bottom.txt");
  const FolderTree tree = Walk(Folder("top"));
  ASSERT_EQ(tree.files.size(), 1u);
  EXPECT_EQ(tree.files[0].entry.name, "bottom.txt");
  // The bottom directory's path is longer than PATH_MAX, so the walk cannot have reached it by a
  // single host path.
  EXPECT_GT(tree.PathOf(tree.files[0].directory).size(), std::size_t{PATH_MAX});
  // One directory for top and one for each level that MakeDeepTree made.
  EXPECT_EQ(tree.directories.size(), static_cast<std::size_t>(depth) + 1);
  // Reached again from the folder down with two handles at most open: the
  // deepest directory, then the folder, then the deepest once more.
  int open = 0, most = 0;
  // Each call is passed on to files after its hook. OpenFolder and OpenSubfolder raise the count
  // and track its peak, and TryClose lowers it.
  HookedFiles counted(files);
  counted.on.OpenFolder = [&](FileSystem& next, auto&&... args) {
    most = std::max(most, ++open);
    return next.OpenFolder(args...);
  };
  counted.on.OpenSubfolder = [&](FileSystem& next, auto&&... args) {
    most = std::max(most, ++open);
    return next.OpenSubfolder(args...);
  };
  counted.on.TryClose = [&](FileSystem& next, auto&&... args) {
    --open;
    return next.TryClose(args...);
  };
  {
    FolderCursor cursor(counted, tree, 2);
    FileHandle handle = kNoFile;
    // Deepest, then top, then deepest again, which makes the cursor give up levels and reopen
    // them. Each time, the handle's identity must match the id that the walk recorded for that
    // directory.
    for (const std::size_t d : {tree.files[0].directory, std::size_t{0}, tree.files[0].directory}) {
      ASSERT_EQ(cursor.Enter(d, handle), std::error_code());
      FileId id;
      std::uint64_t links = 0;
      // Asked through files rather than counted, so the count is untouched.
      ASSERT_EQ(files.IdentifyFile(handle, id, links), std::error_code());
      EXPECT_EQ(id, tree.directories[d].id);
    }
    FileHandle file = kNoFile;
    std::int64_t size = 0;
    // OpenInFolder has no hook, and the file is closed through files, so this file never enters
    // the count.
    ASSERT_EQ(counted.OpenInFolder(handle, tree.files[0].entry, file, size), std::error_code());
    static_cast<void>(files.TryClose(file));
  }
  EXPECT_LE(most, 3);  // two kept, one opened before the shallowest goes
  // Leaving the scope ends the cursor, whose closes go through counted and bring the count back to
  // zero.
  EXPECT_EQ(open, 0);
  RemoveTreeAt(AT_FDCWD, top);
}

// A listed file is opened only while its name holds that very file with as
// many names as the listing saw: another file put under its name, or a name
// of it made or removed outside, makes it another question.
TEST_F(FolderWalk, OpensAListedFileOnlyWhileItIsTheFileListed) {
  // Each case changes the tree after the walk and before the open, and states the errno expected.
  struct Case {
    const char* name;
    void (*change)(const std::string& top, const std::string& outside);
    int error;  // 0: opened
  };
  const Case cases[] = {
      {"Unchanged", [](const std::string&, const std::string&) {}, 0},
      {"ReplacedByAnotherFile",
       [](const std::string& top, const std::string&) { fs::rename(top + "/a.txt.new", top + "/a.txt"); }, ESTALE},
      {"ANameMadeOutside",
       [](const std::string& top, const std::string& outside) {
         // a.txt goes from two names to three, while the folder itself is untouched.
         fs::create_hard_link(top + "/a.txt", outside + "/a-name");
       },
       ESTALE},
      {"ANameRemovedOutside", [](const std::string&, const std::string& outside) { fs::remove(outside + "/twin"); },
       ESTALE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string top = drive / "top";
    // Each case starts from a fresh top and removes what the previous case left outside.
    fs::remove_all(top);
    fs::remove_all(outside / "a-name");
    fs::remove_all(outside / "twin");
    fs::create_directories(top);
    WriteFile(top + "/a.txt", "a");
    // Made before the change, so that it cannot reuse a.txt's inode.
    WriteFile(top + "/a.txt.new", "new");
    // twin gives a.txt a second name outside the drive, so the listing sees two links. Adding or
    // removing an outside name changes that count without changing the folder.
    fs::create_hard_link(top + "/a.txt", outside / "twin");
    FolderTree tree = Walk(Folder("top"));
    const auto listed = std::find_if(tree.files.begin(), tree.files.end(),
                                     [](const FolderTree::Entry& f) { return f.entry.name == "a.txt"; });
    ASSERT_NE(listed, tree.files.end());
    c.change(top, outside.path());
    FolderCursor cursor(files, tree);
    FileHandle folder = kNoFile;
    ASSERT_EQ(cursor.Enter(listed->directory, folder), std::error_code());
    FileHandle file = kNoFile;
    std::int64_t size = -1;
    // ESTALE whenever the name no longer holds the listed file with the listed number of names.
    const std::error_code error = files.OpenInFolder(folder, listed->entry, file, size);
    EXPECT_EQ(error.value(), c.error) << error.message();
    // The handle stays kNoFile on refusal and is set only on success.
    EXPECT_EQ(file == kNoFile, c.error != 0);
    if (file != kNoFile) {
      // The size of the file opened, as it is now.
      struct stat st;
      ASSERT_EQ(::fstat(file, &st), 0);
      EXPECT_EQ(size, static_cast<std::int64_t>(st.st_size));
      static_cast<void>(files.TryClose(file));
    }
  }
}

TEST_F(FolderWalk, StopsWhenAskedAndSaysHowFarItGot) {
  const std::string top = drive / "top";
  for (const char* sub : {"a", "b", "c"}) {
    fs::create_directories(top + "/" + sub);
    WriteFile(top + "/" + sub + "/f", "f");
  }
  std::vector<std::size_t> seen;
  // The callback sees the tree so far, and a false return stops the walk. It ran twice, first with
  // no file and then with one, and the second call, with two or more directories known, returned
  // false.
  const FolderTree tree = Walk(files, Folder("top"), [&](const FolderTree& soFar) {
    seen.push_back(soFar.files.size());
    return soFar.directories.size() < 2;
  });
  EXPECT_TRUE(tree.stopped);
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1}));
  // What was listed before the stop is kept, and the flag says the walk ended early.
  EXPECT_EQ(tree.files.size(), 1u);
}

TEST_F(FolderWalk, RefusesAFolderThatIsALinkOrAnotherDirectoryNow) {
  fs::create_directories(drive / "real");
  ::symlink((outside.path()).c_str(), (drive / "link").c_str());
  FolderTree tree;
  // A folder that is itself a link is refused; either error code is accepted.
  const int refused = WalkFolder(files, Folder("link"), std::nullopt, {}, tree).value();
  EXPECT_TRUE(refused == ENOTDIR || refused == ELOOP) << refused;
  // The real directory does not have the expected identity {1, 1}, so the walk reports ENOENT
  // instead of walking it.
  EXPECT_EQ(WalkFolder(files, Folder("real"), FileId{1, 1}, {}, tree).value(), ENOENT);
}

// A subfolder swapped for a link to outside, or for another directory,
// after its parent was listed and before it is opened: neither is entered.
TEST_F(FolderWalk, ASubfolderSwappedBetweenListingAndOpeningIsLeftAsChanged) {
  struct Case {
    const char* name;
    bool link;
  };
  // Each case uses its own top directory, named after the case.
  for (const Case c : {Case{"link", true}, Case{"directory", false}}) {
    SCOPED_TRACE(c.name);
    const std::string top = drive / c.name;
    fs::create_directories(top + "/sub");
    WriteFile(top + "/sub/mine.txt", "m");
    WriteFile(outside / "theirs.txt", "t");
    HookedFiles hooked(files);
    // Just before sub is opened, other is made, the old sub is removed and other is renamed into
    // its place. The forwarded open then meets the new entry.
    hooked.on.OpenSubfolder = [&](FileSystem& next, FileHandle folder, const std::string& name, FileHandle& sub) {
      if (name == "sub") {
        // Made before the old one goes, so that it cannot reuse its inode.
        const std::string other = top + "/other";
        if (c.link) fs::create_directory_symlink(outside.path(), other);
        else fs::create_directories(other);
        fs::remove_all(top + "/sub");
        fs::rename(other, top + "/sub");
      }
      return next.OpenSubfolder(folder, name, sub);
    };
    const FolderTree tree = Walk(hooked, "D:\\" + std::string(c.name));
    // Neither mine.txt nor theirs.txt is listed, and sub is recorded as changed.
    EXPECT_TRUE(tree.files.empty());
    EXPECT_EQ(LeftPaths(tree, FolderTree::Why::kChanged),
              std::vector<std::string>{"D:\\" + std::string(c.name) + "\\sub"});
  }
}

// An unreadable subfolder is left; as root every folder is readable, so the
// walk runs as user nobody in a child process.
TEST_F(FolderWalk, LeavesAnUnreadableSubfolderForAnOrdinaryUser) {
  const std::string top = drive / "top";
  fs::create_directories(top + "/private");
  fs::create_directories(top + "/open");
  WriteFile(top + "/private/p.txt", "p");
  WriteFile(top + "/open/o.txt", "o");
  ::chmod(drive.path().c_str(), 0755);
  ::chmod(top.c_str(), 0755);
  ::chmod((top + "/open").c_str(), 0755);
  ::chmod((top + "/private").c_str(), 0700);
  // A non-empty string from the child names what went wrong. Traversal rights on drive and top let
  // nobody reach top, but not into private.
  const std::string failed = testing::AsNobody([&]() -> std::string {
    FolderTree tree;
    // A non-zero error code means the walk itself failed.
    if (WalkFolder(files, Folder("top"), std::nullopt, {}, tree)) return "the folder was not walked";
    const bool ok = FilePaths(tree) == std::vector<std::string>{"D:\\top\\open\\o.txt"} &&
                    LeftPaths(tree, FolderTree::Why::kNoAccess) == std::vector<std::string>{"D:\\top\\private"};
    return ok ? "" : "not the tree an ordinary user may walk";
  });
  ::chmod((top + "/private").c_str(), 0755);
  EXPECT_EQ(failed, "");
}

}  // namespace
}  // namespace kw
