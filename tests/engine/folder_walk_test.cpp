// The walk with its directories listed side by side, on real directories:
// the same tree as the walk on one thread for every kind of tree, on threads
// that are refused too; swaps between a directory's listing and its
// subdirectories' opening; a stop, an error, and no handle left open.

#include "engine/folder_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/as_nobody.h"
#include "common/counting_threads.h"
#include "common/deep_tree.h"
#include "common/fixtures.h"
#include "common/hooked_files.h"
#include "common/nested_tree.h"
#include "platform/host_file_system.h"
#include "platform/io_error.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using testing::CountingThreads;
using testing::HookedFiles;
using testing::TempDir;
using testing::WriteFile;

// Everything a tree holds, one line each, in its order.
std::string Describe(const FolderTree& tree) {
  std::ostringstream out;
  const auto id = [](const FileId& i) { return std::to_string(i.device) + ":" + std::to_string(i.inode); };
  for (std::size_t d = 0; d < tree.directories.size(); ++d)
    out << "directory " << tree.PathOf(d) << " " << id(tree.directories[d].id) << " listed "
        << tree.directories[d].listed << "\n";
  for (const auto* entries : {&tree.files, &tree.others})
    for (const FolderTree::Entry& e : *entries)
      out << (entries == &tree.files ? "file " : "other ") << tree.PathOf(e.directory, e.entry.name) << " kind "
          << static_cast<int>(e.entry.kind) << " " << id(e.entry.id) << " links " << e.entry.links << " size "
          << e.entry.size << " read-only " << e.entry.readOnly << "\n";
  for (const FolderTree::Left& left : tree.left)
    out << "left " << tree.PathOf(left.directory, left.name) << " why " << static_cast<int>(left.why) << "\n";
  out << "bytes " << tree.bytes << " stopped " << tree.stopped << "\n";
  return out.str();
}

// This machine's files with every directory handle counted from its open to
// its close, from any thread; and which threads listed directories.
class CountedFolders {
 public:
  explicit CountedFolders(FileSystem& next) : files(next) {
    files.on.OpenFolder = [this](FileSystem& n, const std::string& path, FileHandle& folder) {
      const std::error_code error = n.OpenFolder(path, folder);
      return Opened(error, folder);
    };
    files.on.OpenSubfolder = [this](FileSystem& n, FileHandle parent, const std::string& name, FileHandle& sub) {
      const std::error_code error = n.OpenSubfolder(parent, name, sub);
      return Opened(error, sub);
    };
    files.on.TryClose = [this](FileSystem& n, FileHandle handle) {
      {
        const std::lock_guard lock(mutex_);
        open_.erase(handle);
      }
      return n.TryClose(handle);
    };
    files.on.ListFolder = [this](FileSystem& n, FileHandle folder, std::vector<FolderEntry>& entries) {
      {
        const std::lock_guard lock(mutex_);
        if (std::this_thread::get_id() != walker_) ++listedBeside_;
      }
      return n.ListFolder(folder, entries);
    };
  }
  std::size_t Open() {
    const std::lock_guard lock(mutex_);
    return open_.size();
  }
  int ListedBeside() {
    const std::lock_guard lock(mutex_);
    return listedBeside_;
  }

  HookedFiles files;

 private:
  std::error_code Opened(std::error_code error, FileHandle handle) {
    if (!error) {
      const std::lock_guard lock(mutex_);
      open_.insert(handle);
    }
    return error;
  }
  std::mutex mutex_;
  std::multiset<FileHandle> open_;
  const std::thread::id walker_ = std::this_thread::get_id();
  int listedBeside_ = 0;
};

void MakeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  static_cast<void>(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ::close(fd);
}

// Several subfolders, each with subfolders of its own and files: more
// directories than listings may be under way at once.
void MakeWide(const std::string& top, int width) {
  for (int i = 0; i < width; ++i) {
    const std::string sub = top + "/d" + std::to_string(100 + i);
    fs::create_directories(sub + "/inner");
    fs::create_directories(sub + "/also");
    WriteFile(sub + "/f.txt", std::string(static_cast<std::size_t>(i + 1), 'f'));
    WriteFile(sub + "/inner/g.txt", "g");
  }
}

struct Counts {
  std::size_t directories, files, others, left;
};

class SideBySideWalk : public ::testing::Test {
 protected:
  std::string Folder(const std::string& name) { return "D:\\" + name; }

  TempDir drive;
  TempDir outside;
  HostFileSystem host{DriveMap({{'D', drive.path()}})};
};

// Each tree the walk meets, walked on one thread, side by side, and side by
// side on threads that are refused: the same tree each time, and no handle
// left open.
TEST_F(SideBySideWalk, GivesTheTreeOfTheWalkOnOneThread) {
  struct Case {
    const char* name;
    // Makes the tree at top; false when this machine cannot.
    bool (*make)(const std::string& top, const std::string& outside);
    Counts counts;
    bool asOrdinaryUser = false;
  };
  const Case cases[] = {
      {"Nested",
       [](const std::string& top, const std::string&) {
         testing::MakeNestedTree(top);
         return true;
       },
       {4, 5, 0, 0}},
      {"Wide",
       [](const std::string& top, const std::string&) {
         MakeWide(top, 40);
         return true;
       },
       {121, 80, 0, 0}},
      {"LinksInAndOut",
       [](const std::string& top, const std::string& outside) {
         fs::create_directories(top + "/in");
         fs::create_directories(outside + "/dir");
         WriteFile(outside + "/dir/theirs.txt", "t");
         WriteFile(top + "/in/mine.txt", "m");
         fs::create_directory_symlink(outside + "/dir", top + "/to-outside");
         fs::create_directory_symlink(top + "/in", top + "/to-inside");
         fs::create_symlink(top + "/in/mine.txt", top + "/in/to-mine");
         fs::create_directory_symlink("/", top + "/in/to-root");
         return true;
       },
       {2, 1, 4, 0}},
      {"HardLinks",
       [](const std::string& top, const std::string& outside) {
         fs::create_directories(top + "/sub");
         WriteFile(top + "/one", "1");
         fs::create_hard_link(top + "/one", top + "/sub/two");
         WriteFile(top + "/shared", "s");
         fs::create_hard_link(top + "/shared", outside + "/shared-outside");
         return true;
       },
       {2, 3, 0, 0}},
      {"FifoSocketDevice",
       [](const std::string& top, const std::string&) {
         fs::create_directories(top + "/sub");
         if (::mkfifo((top + "/sub/fifo").c_str(), 0644) != 0) return false;
         MakeSocket(top + "/sub/socket");
         return ::mknod((top + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
       },
       {2, 0, 3, 0}},
      {"NameNoUtf8",
       [](const std::string& top, const std::string&) {
         fs::create_directories(top + "/caf\xe9\xff");
         WriteFile(top + "/caf\xe9\xff/\xfe.txt", "x");
         WriteFile(top + "/plain.txt", "p");
         return true;
       },
       {2, 2, 0, 0}},
      {"DeeperThanPathMax",
       [](const std::string& top, const std::string&) {
         fs::create_directories(top);
         WriteFile(top + "/top.txt", "t");
         return testing::MakeDeepTree(top, "bottom.txt") > 0;
       },
       {0, 2, 0, 0}},  // the directories are counted by the walk on one thread
      {"Empty",
       [](const std::string& top, const std::string&) {
         fs::create_directories(top);
         return true;
       },
       {1, 0, 0, 0}},
      {"EmptySubfolders",
       [](const std::string& top, const std::string&) {
         for (const char* sub : {"a", "b/c", "b/d"}) fs::create_directories(top + "/" + sub);
         return true;
       },
       {5, 0, 0, 0}},
      {"FileSystemMountedInside",
       [](const std::string& top, const std::string& outside) {
         fs::create_directories(top + "/mnt");
         fs::create_directories(top + "/sub");
         WriteFile(top + "/sub/here.txt", "h");
         if (::mount("tmpfs", (top + "/mnt").c_str(), "tmpfs", 0, "size=1m") != 0) return false;
         WriteFile(top + "/mnt/there.txt", "t");
         static_cast<void>(outside);
         return true;
       },
       {2, 1, 0, 1}},
      {"UnreadableSubfolder",
       [](const std::string& top, const std::string&) {
         fs::create_directories(top + "/private/deeper");
         fs::create_directories(top + "/open");
         WriteFile(top + "/private/p.txt", "p");
         WriteFile(top + "/open/o.txt", "o");
         for (const char* d : {"", "/open"}) ::chmod((top + d).c_str(), 0755);
         ::chmod((top + "/private").c_str(), 0700);
         return true;
       },
       {3, 1, 0, 1},
       true},
  };
  ::chmod(drive.path().c_str(), 0755);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string top = drive / c.name;
    if (!c.make(top, outside.path())) {
      std::printf("case %s: this machine cannot make its tree\n", c.name);
      if (fs::exists(top + "/mnt")) ::umount2((top + "/mnt").c_str(), MNT_DETACH);
      continue;
    }
    // Returns what failed, empty when nothing did.
    const auto walkEachWay = [&]() -> std::string {
      FolderTree one;
      if (WalkFolder(host, Folder(c.name), std::nullopt, {}, one)) return "the walk on one thread failed";
      if (c.counts.directories != 0 && one.directories.size() != c.counts.directories)
        return "directories: " + std::to_string(one.directories.size());
      if (one.files.size() != c.counts.files || one.others.size() != c.counts.others ||
          one.left.size() != c.counts.left)
        return "not the tree made:\n" + Describe(one);
      for (const bool refused : {false, true}) {
        CountingThreads threads;
        threads.cores = 4;
        threads.refuse = refused;
        CountedFolders counted(host);
        FolderTree beside;
        if (WalkFolderSideBySide(counted.files, threads, Folder(c.name), std::nullopt, {}, beside))
          return "the walk side by side failed";
        const std::string way = refused ? "threads refused: " : "side by side: ";
        if (Describe(beside) != Describe(one))
          return way + "another tree:\n" + Describe(beside) + "instead of\n" + Describe(one);
        if (counted.Open() != 0) return way + std::to_string(counted.Open()) + " handles left open";
        if (threads.started != threads.joined) return way + "a thread not joined";
        // A tree with subdirectories is listed beside the walk, unless no
        // thread may be started.
        const bool beneath = one.directories.size() > 1 && one.directories[1].listed;
        if (refused ? threads.started != 0 || counted.ListedBeside() != 0
                    : beneath && (threads.started == 0 || counted.ListedBeside() == 0))
          return way + "listed beside the walk: " + std::to_string(counted.ListedBeside());
      }
      return {};
    };
    if (!c.asOrdinaryUser) {
      EXPECT_EQ(walkEachWay(), "");
    } else {
      // As root every folder is readable: walked as user nobody in a child.
      EXPECT_EQ(testing::AsNobody(walkEachWay), "");
      ::chmod((top + "/private").c_str(), 0755);
    }
    if (fs::exists(top + "/mnt")) ::umount2((top + "/mnt").c_str(), MNT_DETACH);
    testing::RemoveTreeAt(AT_FDCWD, top);
  }
}

// Lets a test hold the listing of one directory on its worker until it has
// acted, and tells when the listing of another has ended.
class HeldListing {
 public:
  // Blocks the calling worker until Release; false when the test never
  // releases it (a wait far beyond any walk, so that a fault fails rather
  // than hangs).
  bool Hold() {
    std::unique_lock lock(mutex_);
    held_ = true;
    changed_.notify_all();
    return changed_.wait_for(lock, std::chrono::minutes(2), [&] { return released_; });
  }
  void Release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool WaitHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(2), [&] { return held_; });
  }
  void Ended() {
    const std::lock_guard lock(mutex_);
    ++ended_;
    changed_.notify_all();
  }
  bool WaitEnded(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(2), [&] { return ended_ >= count; });
  }
  bool IsHeld() {
    const std::lock_guard lock(mutex_);
    return held_ && !released_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  int ended_ = 0;
};

FileId IdOf(FileSystem& files, FileHandle handle) {
  FileId id;
  std::uint64_t links = 0;
  static_cast<void>(files.IdentifyFile(handle, id, links));
  return id;
}

FileId IdOf(const std::string& path) {
  const struct stat st = testing::Stat(path);
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Threads refused once the first worker runs: the listings wait for that
// one, and the tree is the same.
TEST_F(SideBySideWalk, ThreadsRefusedAfterTheFirstLeaveTheListingsToIt) {
  const std::string top = drive / "top";
  MakeWide(top, 20);
  FolderTree one;
  ASSERT_EQ(WalkFolder(host, Folder("top"), std::nullopt, {}, one), std::error_code());
  CountingThreads threads;
  threads.cores = 4;
  CountedFolders counted(host);
  // Opened to be handed over once the first worker has started.
  counted.files.on.OpenSubfolder = [&](FileSystem& next, FileHandle parent, const std::string& name,
                                       FileHandle& sub) {
    threads.refuse = threads.started > 0;
    return next.OpenSubfolder(parent, name, sub);
  };
  FolderTree tree;
  ASSERT_EQ(WalkFolderSideBySide(counted.files, threads, Folder("top"), std::nullopt, {}, tree), std::error_code());
  EXPECT_EQ(Describe(tree), Describe(one));
  EXPECT_EQ(threads.started, 1);
  EXPECT_EQ(threads.joined, 1);
  EXPECT_GT(counted.ListedBeside(), 0);
}

// A subdirectory swapped for a link to outside, or for another directory,
// after its parent was listed and before it is opened: b is listed while a's
// listing is held, and b/inner is swapped then. Neither is entered.
TEST_F(SideBySideWalk, ASubfolderSwappedAfterItsParentWasListedIsLeftAsChanged) {
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "link" : "directory");
    const std::string top = drive / "top";
    fs::remove_all(top);
    fs::create_directories(top + "/a");
    fs::create_directories(top + "/b/inner");
    WriteFile(top + "/b/inner/mine.txt", "m");
    fs::create_directories(outside / "dir");
    WriteFile(outside / "dir/theirs.txt", "t");
    const FileId a = IdOf(top + "/a");
    const FileId b = IdOf(top + "/b");
    HeldListing held;
    bool swappedWhileHeld = false;
    CountedFolders counted(host);
    counted.files.on.ListFolder = [&](FileSystem& next, FileHandle folder, std::vector<FolderEntry>& entries) {
      const FileId id = IdOf(next, folder);
      if (id == a) {
        // b was set going with a: its listing ends while this one waits.
        if (!held.WaitEnded(1)) return SystemError(ETIMEDOUT);
        const std::string other = top + "/b/other";
        if (link) fs::create_directory_symlink(outside / "dir", other);
        else fs::create_directories(other);
        fs::remove_all(top + "/b/inner");
        fs::rename(other, top + "/b/inner");
        swappedWhileHeld = true;
      }
      const std::error_code listed = next.ListFolder(folder, entries);
      if (id == b) held.Ended();
      return listed;
    };
    CountingThreads threads;
    threads.cores = 4;
    FolderTree tree;
    ASSERT_EQ(WalkFolderSideBySide(counted.files, threads, Folder("top"), std::nullopt, {}, tree), std::error_code());
    EXPECT_TRUE(swappedWhileHeld);
    EXPECT_TRUE(tree.files.empty()) << Describe(tree);
    ASSERT_EQ(tree.left.size(), 1u) << Describe(tree);
    EXPECT_EQ(tree.PathOf(tree.left[0].directory, tree.left[0].name), "D:\\top\\b\\inner");
    EXPECT_EQ(tree.left[0].why, FolderTree::Why::kChanged);
    EXPECT_EQ(counted.Open(), 0u);
    EXPECT_EQ(threads.started, threads.joined);
  }
}

// The folder itself moved away and a link to outside put at its name while
// a listing is held: the walk goes on through its handles, in the folder it
// began with, and lists nothing outside.
TEST_F(SideBySideWalk, TheFolderSwappedMeanwhileIsWalkedThroughItsHandles) {
  const std::string top = drive / "top";
  MakeWide(top, 12);
  fs::create_directories(outside / "d100/inner");
  WriteFile(outside / "d100/theirs.txt", "t");
  WriteFile(outside / "d100/inner/theirs.txt", "t");
  FolderTree before;
  ASSERT_EQ(WalkFolder(host, Folder("top"), std::nullopt, {}, before), std::error_code());
  const FileId first = IdOf(top + "/d100");
  HeldListing held;
  CountedFolders counted(host);
  counted.files.on.ListFolder = [&](FileSystem& next, FileHandle folder, std::vector<FolderEntry>& entries) {
    if (IdOf(next, folder) == first && !held.IsHeld()) {
      fs::rename(top, drive / "moved");
      fs::create_directory_symlink(outside.path(), top);
      if (!held.Hold()) return SystemError(ETIMEDOUT);
    }
    return next.ListFolder(folder, entries);
  };
  CountingThreads threads;
  threads.cores = 4;
  FolderTree tree;
  std::error_code walked;
  std::thread walker(
      [&] { walked = WalkFolderSideBySide(counted.files, threads, Folder("top"), std::nullopt, {}, tree); });
  ASSERT_TRUE(held.WaitHeld());
  EXPECT_TRUE(fs::is_symlink(top));
  held.Release();
  walker.join();
  ASSERT_EQ(walked, std::error_code());
  EXPECT_EQ(Describe(tree), Describe(before));
  EXPECT_EQ(counted.Open(), 0u);
  EXPECT_EQ(threads.started, threads.joined);
}

// A stop after the first subfolder, while the listings of the next ones are
// under way (held on their workers): none is taken, every handle is closed
// and every worker joined before the walk returns.
TEST_F(SideBySideWalk, AStopInTheMiddleLeavesNoHandleOpenAndJoinsTheWorkers) {
  const std::string top = drive / "top";
  MakeWide(top, 20);
  const FileId first = IdOf(top + "/d100");
  HeldListing held;
  CountedFolders counted(host);
  counted.files.on.ListFolder = [&](FileSystem& next, FileHandle folder, std::vector<FolderEntry>& entries) {
    const FileId id = IdOf(next, folder);
    if (id != first && id != IdOf(top) && !held.Hold()) return SystemError(ETIMEDOUT);
    return next.ListFolder(folder, entries);
  };
  CountingThreads threads;
  threads.cores = 4;
  std::size_t openAtStop = 0;
  bool heldAtStop = false;
  FolderTree tree;
  const auto going = [&](const FolderTree& soFar) {
    if (soFar.directories.size() < 2) return true;
    heldAtStop = held.WaitHeld() && held.IsHeld();
    openAtStop = counted.Open();
    held.Release();
    return false;
  };
  ASSERT_EQ(WalkFolderSideBySide(counted.files, threads, Folder("top"), std::nullopt, going, tree),
            std::error_code());
  EXPECT_TRUE(tree.stopped);
  EXPECT_EQ(tree.directories.size(), 2u);
  EXPECT_TRUE(heldAtStop);
  // The folder, the first subfolder's, and the listings set going.
  EXPECT_GT(openAtStop, 2u);
  EXPECT_EQ(counted.Open(), 0u);
  EXPECT_GT(threads.started, 0);
  EXPECT_EQ(threads.started, threads.joined);
}

// A listing that raises on its worker raises on the walk, which first ends
// the others: no handle stays open, no worker runs on.
TEST_F(SideBySideWalk, AListingThatRaisesEndsTheWalkCleanly) {
  const std::string top = drive / "top";
  MakeWide(top, 20);
  const FileId failing = IdOf(top + "/d105");
  const std::thread::id walker = std::this_thread::get_id();
  std::atomic<bool> raisedBeside{false};
  CountedFolders counted(host);
  counted.files.on.ListFolder = [&](FileSystem& next, FileHandle folder, std::vector<FolderEntry>& entries) {
    if (IdOf(next, folder) == failing) {
      raisedBeside = std::this_thread::get_id() != walker;
      throw IoError(EIO);
    }
    return next.ListFolder(folder, entries);
  };
  CountingThreads threads;
  threads.cores = 4;
  FolderTree tree;
  EXPECT_THROW(static_cast<void>(WalkFolderSideBySide(counted.files, threads, Folder("top"), std::nullopt, {}, tree)),
               IoError);
  EXPECT_TRUE(raisedBeside);
  EXPECT_EQ(counted.Open(), 0u);
  EXPECT_EQ(threads.started, threads.joined);
}

// A folder that is a link now, or another directory than the one picked, is
// refused as the walk on one thread refuses it, with no handle open.
TEST_F(SideBySideWalk, RefusesAFolderThatIsALinkOrAnotherDirectoryNow) {
  fs::create_directories(drive / "real/sub");
  fs::create_directory_symlink(outside.path(), drive / "link");
  for (const auto& [name, expected] :
       {std::pair<std::string, std::optional<FileId>>{"link", std::nullopt}, {"real", FileId{1, 1}}}) {
    SCOPED_TRACE(name);
    FolderTree one;
    const std::error_code refused = WalkFolder(host, Folder(name), expected, {}, one);
    ASSERT_TRUE(refused);
    CountingThreads threads;
    CountedFolders counted(host);
    FolderTree tree;
    EXPECT_EQ(WalkFolderSideBySide(counted.files, threads, Folder(name), expected, {}, tree), refused);
    EXPECT_EQ(counted.Open(), 0u);
    EXPECT_EQ(threads.started, 0);
  }
}

}  // namespace
}  // namespace kw
