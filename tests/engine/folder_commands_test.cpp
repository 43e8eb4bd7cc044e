// Wipe and Delete of a picked folder on real file systems: a tree table of
// every kind of entry (links out of the tree, hard links, FIFOs, sockets,
// devices, read-only files, a file system mounted inside, a name that is no
// UTF-8, a tree deeper than PATH_MAX, an empty folder), and a swap table:
// the tree changed between its listing and its opening, or before Delete;
// nothing outside the tree is ever read, written or removed.

#include <dirent.h>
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
#include <climits>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/as_nobody.h"
#include "common/fixed_clock.h"
#include "common/fixtures.h"
#include "common/hooked_files.h"
#include "common/recording_ui.h"
#include "engine/delete_command.h"
#include "engine/folder_plan.h"
#include "engine/pick_list.h"
#include "engine/wipe_command.h"
#include "platform/host_file_system.h"
#include "process/threads.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

bool Overwritten(const std::string& bytes) {
  if (bytes.empty() || bytes.size() % 32768 != 0) return false;
  for (unsigned char b : bytes)
    if (b == 0 || b > 240) return false;
  return true;
}

bool Exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

void MakeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// What happens to one entry of the tree.
enum class After { kOverwritten, kIntact, kNotAFile };

struct EntryCase {
  const char* path;     // under the drive
  After wipe;           // its contents after Wipe
  bool deleted;         // gone after Delete
  const char* leftBox;  // its line in the box of what Wipe left, or nullptr
};

class FolderCommands : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) threads_ = std::make_unique<SystemThreads>();
  }
  std::string D(const std::string& name) const { return root_ + "/" + name; }
  // The tree table on the drive at root_.
  void TreeTable();
  // Drive D on another directory from now on (a loop image).
  void MoveDriveTo(const std::string& root) {
    host.SetDrives(DriveMap({{'D', root}}));
    root_ = root;
  }
  CommandPorts Ports() { return {files, source, clock, ui, stop, threads_.get()}; }
  PickList PickedFolder(const std::string& name) {
    PickList picks;
    picks.Append(PickFolder(files, "D:\\" + name));
    return picks;
  }
  // The swap tables' tree, afresh: top holds a.txt and sub/b.txt, outside
  // holds files of the same names; what an earlier case moved aside goes.
  void MakeSwapTree() {
    for (const char* name : {"top", "outside", "moved-top", "moved-sub", "other"}) {
      if (fs::is_symlink(D(name))) fs::remove(D(name));
      fs::remove_all(D(name));
    }
    fs::create_directories(D("top/sub"));
    fs::create_directories(D("outside"));
    WriteFile(D("top/a.txt"), "a");
    WriteFile(D("top/sub/b.txt"), "b");
    WriteFile(D("outside/a.txt"), "outside");
    WriteFile(D("outside/b.txt"), "outside");
    ui = {};
  }

  TempDir drive;
  HostFileSystem host{DriveMap({{'D', drive.path()}})};
  testing::HookedFiles files{host};
  ByteSource source;
  testing::FixedClock clock;
  testing::RecordingUi ui;
  StopFlag stop;
  std::unique_ptr<Threads> threads_;
  std::string root_ = drive.path();
};

// The tree of the table: what each entry is made as.
void MakeTree(const std::string& d) {
  fs::create_directories(d + "/top/sub/deeper");
  fs::create_directories(d + "/top/empty");
  fs::create_directories(d + "/outside/dir");
  WriteFile(d + "/outside/secret.txt", "outside secret");
  WriteFile(d + "/outside/dir/inner.txt", "outside inner");
  WriteFile(d + "/outside/shared.txt", "shared with outside");
  WriteFile(d + "/top/a.txt", "aaaa");
  WriteFile(d + "/top/sub/b.txt", "bbbbbbbb");
  WriteFile(d + "/top/sub/deeper/c.txt", "cc");
  WriteFile(d + "/top/twin1", "twin");
  ::link((d + "/top/twin1").c_str(), (d + "/top/sub/twin2").c_str());
  ::link((d + "/outside/shared.txt").c_str(), (d + "/top/shared").c_str());
  ::symlink((d + "/outside/secret.txt").c_str(), (d + "/top/to-file").c_str());
  ::symlink((d + "/outside/dir").c_str(), (d + "/top/to-dir").c_str());
  ::symlink("/", (d + "/top/to-root").c_str());
  ::mkfifo((d + "/top/fifo").c_str(), 0644);
  MakeSocket(d + "/top/socket");
  WriteFile(d + "/top/readonly.txt", "read only");
  ::chmod((d + "/top/readonly.txt").c_str(), 0444);
  WriteFile(d + "/top/caf\xe9.txt", "latin-1 name");
}

TEST_P(FolderCommands, TheTreeTable) { TreeTable(); }

// The same on ext4, where the overwrite also compares the files' extents.
TEST_P(FolderCommands, TheTreeTableOnAnExt4Image) {
  testing::LoopImage image("ext4", 64 << 20);
  if (!image.ok()) GTEST_SKIP() << image.why();
  MoveDriveTo(image.path());
  TreeTable();
  MoveDriveTo(drive.path());
}

void FolderCommands::TreeTable() {
  for (const bool wipeReadOnly : {false, true}) {
    SCOPED_TRACE(wipeReadOnly ? "Wipe Read Only" : "read-only files kept");
    fs::remove_all(D("top"));
    fs::remove_all(D("outside"));
    ui = {};
    MakeTree(root_);
    const bool device = ::mknod(D("top/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    testing::TmpfsMount mounted(1 << 20);
    const bool mount =
        mounted.ok() && (fs::create_directories(D("top/mnt")),
                         ::mount(mounted.path().c_str(), D("top/mnt").c_str(), nullptr, MS_BIND, nullptr) == 0);
    if (mount) WriteFile(D("top/mnt/m.txt"), "on another file system");

    std::vector<EntryCase> table = {
        {"top/a.txt", After::kOverwritten, true, nullptr},
        {"top/sub/b.txt", After::kOverwritten, true, nullptr},
        {"top/sub/deeper/c.txt", After::kOverwritten, true, nullptr},
        {"top/twin1", After::kOverwritten, true, nullptr},
        {"top/sub/twin2", After::kOverwritten, true, nullptr},
        {"top/caf\xe9.txt", After::kOverwritten, true, nullptr},
        {"top/shared", After::kIntact, false, "D:\\top\\shared (has names outside the folder)"},
        {"top/readonly.txt", wipeReadOnly ? After::kOverwritten : After::kIntact, wipeReadOnly,
         wipeReadOnly ? nullptr : "D:\\top\\readonly.txt (read-only or no access)"},
        {"top/to-file", After::kNotAFile, true, nullptr},
        {"top/to-dir", After::kNotAFile, true, nullptr},
        {"top/to-root", After::kNotAFile, true, nullptr},
        {"top/fifo", After::kNotAFile, true, nullptr},
        {"top/socket", After::kNotAFile, true, nullptr},
        {"top/empty", After::kNotAFile, true, nullptr},
        {"top/sub/deeper", After::kNotAFile, true, nullptr},
        {"top/sub", After::kNotAFile, true, nullptr},
        {"top", After::kNotAFile, false, nullptr},
        {"outside/secret.txt", After::kIntact, false, nullptr},
        {"outside/dir/inner.txt", After::kIntact, false, nullptr},
        {"outside/shared.txt", After::kIntact, false, nullptr},
    };
    if (device) table.push_back({"top/null", After::kNotAFile, true, nullptr});
    if (mount) {
      table.push_back({"top/mnt/m.txt", After::kIntact, false, nullptr});
      table.push_back({"top/mnt", After::kNotAFile, false, "D:\\top\\mnt (another file system)"});
    }
    std::map<std::string, std::string> before;
    for (const EntryCase& c : table)
      if (c.wipe == After::kIntact) before[c.path] = ReadFile(D(c.path));

    // Nothing but regular files is opened, each once, none of outside.
    std::multiset<std::string> opened;
    std::mutex mutex;
    files.on.OpenInFolder = [&](FileSystem& next, FileHandle folder, const FolderEntry& listed, FileHandle& file,
                                std::int64_t& size) {
      {
        std::lock_guard lock(mutex);
        opened.insert(listed.name);
      }
      return next.OpenInFolder(folder, listed, file, size);
    };

    const PickList picks = PickedFolder("top");
    ui.answers = {true};
    const WipeResult wiped = WipePickedFiles(picks, {0, wipeReadOnly}, Ports());
    ASSERT_FALSE(wiped.cancelled);
    // a, b, c, the twins once, the Latin-1 name and the read-only file.
    const std::int64_t bytes = 4 + 8 + 2 + 4 + 12 + 9;
    EXPECT_EQ(ui.questions, Strings{FolderQuestion(6, bytes, 1)});
    EXPECT_EQ(opened.count("twin1") + opened.count("twin2"), 1u);
    for (const char* never : {"fifo", "socket", "null", "to-file", "to-dir", "to-root", "shared", "m.txt"})
      EXPECT_EQ(opened.count(never), 0u) << never;

    Strings leftLines;
    for (const EntryCase& c : table)
      if (c.leftBox != nullptr) leftLines.push_back(c.leftBox);
    std::sort(leftLines.begin(), leftLines.end());
    ASSERT_EQ(ui.messages.size(), 1u) << ::testing::PrintToString(ui.messages);
    Strings shown;
    const std::string& box = ui.messages[0];
    ASSERT_TRUE(box.starts_with("These were left as they were:\n")) << box;
    for (std::size_t at = box.find('\n'); at != std::string::npos;) {
      const std::size_t end = box.find('\n', at + 1);
      shown.push_back(box.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
      at = end;
    }
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, leftLines);

    for (const EntryCase& c : table) {
      SCOPED_TRACE(c.path);
      if (c.wipe == After::kOverwritten) {
        EXPECT_TRUE(Overwritten(ReadFile(D(c.path))));
      }
      if (c.wipe == After::kIntact) {
        EXPECT_EQ(ReadFile(D(c.path)), before[c.path]);
      }
    }

    ui = {};
    static_cast<void>(DeletePickedFiles(picks, Ports(), wiped.folders));
    for (const EntryCase& c : table) EXPECT_EQ(Exists(D(c.path)), !c.deleted) << c.path;
    for (const auto& [path, contents] : before)
      if (Exists(D(path))) {
        EXPECT_EQ(ReadFile(D(path)), contents) << path;
      }
    ASSERT_EQ(ui.messages.size(), 1u) << ::testing::PrintToString(ui.messages);
    const std::string& stays = ui.messages[0];
    for (const EntryCase& c : table) {
      if (c.deleted || std::string(c.path).starts_with("outside")) continue;
      std::string program = "D:\\" + std::string(c.path);
      for (char& ch : program)
        if (ch == '/') ch = '\\';
      if (std::string(c.path) == "top/mnt/m.txt") continue;  // not listed: its file system was not entered
      EXPECT_NE(stays.find("\n" + program), std::string::npos) << program << " in " << stays;
    }
    if (mount) ::umount2(D("top/mnt").c_str(), MNT_DETACH);
  }
}

TEST_P(FolderCommands, CancelWritesNothing) {
  MakeTree(drive.path());
  const std::string before = ReadFile(D("top/a.txt"));
  WriteFile(D("plain.txt"), "plain");
  PickList picks = PickedFolder("top");
  picks.Append(PickFile(files, "D:\\plain.txt"));
  ui.answers = {false};
  const WipeResult result = WipePickedFiles(picks, {0, true}, Ports());
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(ReadFile(D("top/a.txt")), before);
  EXPECT_EQ(ReadFile(D("plain.txt")), "plain");
  EXPECT_TRUE(ReadFile(D("top/readonly.txt")) == "read only");
}

// Made level by level through descriptors, as no path could name it.
int OpenDeep(const std::string& top, int depth, bool create) {
  const std::string name(200, 'd');
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < depth; ++i) {
    if (create) ::mkdirat(fd, name.c_str(), 0755);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    if (next < 0) return -1;
    fd = next;
  }
  return fd;
}

TEST_P(FolderCommands, ATreeDeeperThanPathMaxIsWipedAndDeletedWhole) {
  fs::create_directories(D("deep"));
  const int depth = PATH_MAX / 200 + 3;
  int fd = OpenDeep(D("deep"), depth, true);
  ASSERT_GE(fd, 0);
  const int file = ::openat(fd, "bottom.txt", O_CREAT | O_WRONLY, 0644);
  ASSERT_EQ(::write(file, "deep", 4), 4);
  ::close(file);
  ::close(fd);
  const PickList picks = PickedFolder("deep");
  ui.answers = {true};
  const WipeResult wiped = WipePickedFiles(picks, {}, Ports());
  fd = OpenDeep(D("deep"), depth, false);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(::fstatat(fd, "bottom.txt", &st, 0), 0);
  EXPECT_EQ(st.st_size, 32768);  // grown to one whole block of filler
  ::close(fd);
  EXPECT_TRUE(ui.messages.empty()) << ::testing::PrintToString(ui.messages);
  static_cast<void>(DeletePickedFiles(picks, Ports(), wiped.folders));
  EXPECT_FALSE(Exists(D("deep")));
  EXPECT_TRUE(ui.messages.empty()) << ::testing::PrintToString(ui.messages);
}

// A stop while the walk lists the tree (asked for from inside its second
// listing, so the walk is under way): the command ends before the question,
// with nothing written; the status line showed how far the listing got.
TEST_P(FolderCommands, AStopDuringTheListingEndsTheCommandWithNothingWritten) {
  for (const char* sub : {"a", "b", "c"}) {
    fs::create_directories(D(std::string("top/") + sub));
    WriteFile(D(std::string("top/") + sub + "/f.txt"), "f");
  }
  // With threads the subfolders are listed beside the walk, from any of
  // them on: the stop is seen after the folder or after a, whichever the
  // walk has taken when it comes.
  std::atomic<int> listings{0};
  files.on.ListFolder = [&](FileSystem& next, auto&&... args) {
    if (++listings == 2) stop.Request();
    return next.ListFolder(args...);
  };
  const PickList picks = PickedFolder("top");
  ui.answers = {true};
  EXPECT_THROW(WipePickedFiles(picks, {}, Ports()), Stopped);
  if (!GetParam()) {
    EXPECT_EQ(listings, 2);
  }
  EXPECT_TRUE(ui.questions.empty());
  for (const char* sub : {"a", "b", "c"}) EXPECT_EQ(ReadFile(D(std::string("top/") + sub + "/f.txt")), "f");
  const Strings statuses = ui.Statuses();
  ASSERT_FALSE(statuses.empty());
  if (GetParam()) {
    EXPECT_TRUE(statuses.back() == "listing D:\\top \u2014 0 files" ||
                statuses.back() == "listing D:\\top \u2014 1 file")
        << ::testing::PrintToString(statuses);
  } else {
    EXPECT_EQ(statuses.back(), "listing D:\\top \u2014 1 file") << ::testing::PrintToString(statuses);
  }
}

// With the command's threads, Wipe's and Delete's walks list the subfolders
// beside them; without, every listing is the walk's own.
TEST_P(FolderCommands, WithThreadsTheWalksListSubfoldersBesideThem) {
  for (const char* sub : {"a", "b", "c/d"}) {
    fs::create_directories(D(std::string("top/") + sub));
    WriteFile(D(std::string("top/") + sub + "/f.txt"), "f");
  }
  const std::thread::id walker = std::this_thread::get_id();
  std::atomic<int> beside{0};
  std::atomic<int> listings{0};
  files.on.ListFolder = [&](FileSystem& next, auto&&... args) {
    ++listings;
    if (std::this_thread::get_id() != walker) ++beside;
    return next.ListFolder(args...);
  };
  const PickList picks = PickedFolder("top");
  ui.answers = {true};
  const WipeResult wiped = WipePickedFiles(picks, {}, Ports());
  EXPECT_EQ(wiped.folders.size(), 1u);
  const int wipeBeside = beside.exchange(0);
  EXPECT_EQ(listings.exchange(0), 5);
  static_cast<void>(DeletePickedFiles(picks, Ports(), wiped.folders));
  EXPECT_FALSE(Exists(D("top")));
  EXPECT_EQ(listings, 5);
  // The folder itself is listed by the walk, the subfolders it sets going
  // (a, b and c at least) by the workers.
  if (GetParam()) {
    EXPECT_GT(wipeBeside, 0);
    EXPECT_GT(beside, 0);
  } else {
    EXPECT_EQ(wipeBeside, 0);
    EXPECT_EQ(beside, 0);
  }
}

TEST_P(FolderCommands, AnEmptyFolderIsAskedForAndDeleted) {
  fs::create_directories(D("nothing"));
  const PickList picks = PickedFolder("nothing");
  ui.answers = {true};
  const WipeResult wiped = WipePickedFiles(picks, {}, Ports());
  EXPECT_EQ(ui.questions, Strings{"Wipe 0 files (0 bytes) in 1 folder?"});
  static_cast<void>(DeletePickedFiles(picks, Ports(), wiped.folders));
  EXPECT_FALSE(Exists(D("nothing")));
}

// Changes made while the question is open, that is after the listing and
// before the first file is opened; and changes made before Delete.
struct SwapCase {
  const char* name;
  void (*swap)(const std::string& drive);
  Strings overwritten;  // under the drive
};

void SubfolderToOutside(const std::string& d) {
  fs::rename(d + "/top/sub", d + "/moved-sub");
  fs::create_directory_symlink(d + "/outside", d + "/top/sub");
}
void SubfolderToAnotherDirectory(const std::string& d) {
  fs::create_directories(d + "/other");
  WriteFile(d + "/other/b.txt", "not picked");
  fs::rename(d + "/top/sub", d + "/moved-sub");
  fs::rename(d + "/other", d + "/top/sub");
}
void FileReplacedByAnotherFile(const std::string& d) {
  fs::create_directories(d + "/moved-sub");
  fs::rename(d + "/top/sub/b.txt", d + "/moved-sub/b.txt");
  WriteFile(d + "/top/sub/b.txt", "not picked");
}
void FolderMovedAndReplacedByALink(const std::string& d) {
  fs::rename(d + "/top", d + "/moved-top");
  fs::create_directory_symlink(d + "/outside", d + "/top");
}
void FolderMovedAndReplacedByACopy(const std::string& d) {
  fs::rename(d + "/top", d + "/moved-top");
  fs::create_directories(d + "/top");
  WriteFile(d + "/top/a.txt", "not picked");
}

TEST_P(FolderCommands, TheSwapTableBeforeOpening) {
  const SwapCase cases[] = {
      {"SubfolderReplacedByALinkToOutside", SubfolderToOutside, {"top/a.txt"}},
      {"SubfolderReplacedByAnotherDirectory", SubfolderToAnotherDirectory, {"top/a.txt"}},
      {"FolderMovedAndReplacedByALink", FolderMovedAndReplacedByALink, {}},
      {"FolderMovedAndReplacedByACopy", FolderMovedAndReplacedByACopy, {}},
      {"FileReplacedByAnotherFile", FileReplacedByAnotherFile, {"top/a.txt"}},
  };
  for (const SwapCase& c : cases) {
    SCOPED_TRACE(c.name);
    MakeSwapTree();
    const PickList picks = PickedFolder("top");
    ui.answers = {true};
    ui.onQuestion = [&](const std::string&) { c.swap(drive.path()); };
    const WipeResult wiped = WipePickedFiles(picks, {}, Ports());
    EXPECT_EQ(ReadFile(D("outside/a.txt")), "outside");
    EXPECT_EQ(ReadFile(D("outside/b.txt")), "outside");
    if (Exists(D("top/sub/b.txt")) && !fs::is_symlink(D("top/sub"))) {
      EXPECT_EQ(ReadFile(D("top/sub/b.txt")), "not picked");
    }
    for (const std::string& path : c.overwritten) EXPECT_TRUE(Overwritten(ReadFile(D(path)))) << path;
    if (Exists(D("moved-sub/b.txt"))) {
      EXPECT_EQ(ReadFile(D("moved-sub/b.txt")), "b");
    }
    if (Exists(D("moved-top/a.txt"))) {
      EXPECT_EQ(ReadFile(D("moved-top/a.txt")), "a");
    }
    if (Exists(D("top/a.txt")) && c.overwritten.empty() && !fs::is_symlink(D("top"))) {
      EXPECT_EQ(ReadFile(D("top/a.txt")), "not picked");
    }
    // Delete after it: nothing outside goes.
    ui.onQuestion = nullptr;
    static_cast<void>(DeletePickedFiles(picks, Ports(), wiped.folders));
    EXPECT_TRUE(Exists(D("outside/a.txt")));
    EXPECT_TRUE(Exists(D("outside/b.txt")));
    if (std::string(c.name) == "SubfolderReplacedByAnotherDirectory" ||
        std::string(c.name) == "FileReplacedByAnotherFile") {
      EXPECT_TRUE(Exists(D("top/sub/b.txt")));  // never overwritten, so never deleted
    }
  }
}

// The same before Delete and during its walk: the folder moved away and a
// link to outside put in its place, or a subfolder swapped for such a link
// between the walk's listing of its parent and its opening.
TEST_P(FolderCommands, TheSwapTableBeforeAndDuringDelete) {
  for (const bool duringWalk : {false, true}) {
    SCOPED_TRACE(duringWalk ? "subfolder swapped during Delete's walk" : "folder swapped before Delete");
    MakeSwapTree();
    const PickList picks = PickedFolder("top");
    ui.answers = {true};
    const WipeResult wiped = WipePickedFiles(picks, {}, Ports());
    // The outside files are the same files the wipe overwrote, by a second
    // name: Delete must still not reach them through the swapped link.
    ::link(D("top/a.txt").c_str(), D("outside/wiped-a").c_str());
    ::link(D("top/sub/b.txt").c_str(), D("outside/wiped-b").c_str());
    if (duringWalk) {
      files.on.OpenSubfolder = [&](FileSystem& next, FileHandle folder, const std::string& name, FileHandle& sub) {
        if (name == "sub" && !fs::is_symlink(D("top/sub"))) SubfolderToOutside(drive.path());
        return next.OpenSubfolder(folder, name, sub);
      };
    } else {
      FolderMovedAndReplacedByALink(drive.path());
    }
    static_cast<void>(DeletePickedFiles(picks, Ports(), wiped.folders));
    files.on.OpenSubfolder = nullptr;
    for (const char* name : {"outside/a.txt", "outside/b.txt", "outside/wiped-a", "outside/wiped-b"})
      EXPECT_TRUE(Exists(D(name))) << name;
    if (!duringWalk) {
      EXPECT_TRUE(Exists(D("moved-top/a.txt")));
      EXPECT_EQ(ui.messages, Strings{"error: file D:\\top not found. not deleted."});
    } else {
      EXPECT_FALSE(Exists(D("top/a.txt")));
      EXPECT_TRUE(Exists(D("moved-sub/b.txt")));
    }
  }
}

// The unreadable subfolder as an ordinary user: the tree belongs to user
// nobody, who wipes it in a child process; root would read everything. A
// file of root's in it is left too, "Wipe Read Only" or not: its mode is not
// nobody's to change.
TEST_P(FolderCommands, AnUnreadableSubfolderIsLeftAndNamedForAnOrdinaryUser) {
  fs::create_directories(D("top/private"));
  WriteFile(D("top/mine.txt"), "mine");
  WriteFile(D("top/private/p.txt"), "private");
  WriteFile(D("top/roots.txt"), "root's");
  ::chmod(D("top/roots.txt").c_str(), 0444);
  for (const char* name : {"top", "top/private", "top/mine.txt", "top/private/p.txt"})
    ASSERT_EQ(::chown(D(name).c_str(), 65534, 65534), 0);
  ::chmod(drive.path().c_str(), 0755);
  ::chmod(D("top/private").c_str(), 0);
  const std::string failed = testing::AsNobody([&]() -> std::string {
    const PickList picks = PickedFolder("top");
    ui.answers = {true};
    const WipeResult wiped = WipePickedFiles(picks, {0, true}, Ports());
    const bool named = ui.messages == Strings{
                                          "These were left as they were:\nD:\\top\\private (no access)"
                                          "\nD:\\top\\roots.txt (read-only or no access)"};
    const bool overwritten = Overwritten(ReadFile(D("top/mine.txt")));
    ui = {};
    static_cast<void>(DeletePickedFiles(picks, Ports(), wiped.folders));
    const bool stays = ui.messages.size() == 1 && ui.messages[0].find("\nD:\\top\\private") != std::string::npos &&
                       ui.messages[0].find("\nD:\\top\\roots.txt") != std::string::npos;
    if (!named) return "not the box of what was left";
    if (!overwritten) return "not overwritten";
    if (Exists(D("top/mine.txt"))) return "not deleted";
    if (!stays) return "not the box of what stays";
    return "";
  });
  ::chmod(D("top/private").c_str(), 0755);
  EXPECT_EQ(failed, "");
  EXPECT_EQ(ReadFile(D("top/private/p.txt")), "private");
  EXPECT_EQ(ReadFile(D("top/roots.txt")), "root's");
  struct stat roots {};
  ASSERT_EQ(::stat(D("top/roots.txt").c_str(), &roots), 0);
  EXPECT_EQ(roots.st_mode & 07777, 0444u);
}

TEST(FolderTexts, TheQuestionAndTheBoxes) {
  EXPECT_EQ(FolderQuestion(312, 1'200'000'000, 2), "Wipe 312 files (1.2 GB) in 2 folders?");
  EXPECT_EQ(FolderQuestion(1, 1, 1), "Wipe 1 file (1 byte) in 1 folder?");
  EXPECT_EQ(ShortBytes(999), "999 bytes");
  EXPECT_EQ(ShortBytes(4096), "4.1 KB");
  EXPECT_EQ(ShortBytes(999'999), "1.0 MB");
  Strings many;
  for (int i = 0; i < 23; ++i) many.push_back("D:\\f" + std::to_string(i));
  const std::string box = LeftMessage(many);
  EXPECT_NE(box.find("\nD:\\f19\nand 3 more"), std::string::npos) << box;
  EXPECT_EQ(box.find("D:\\f20"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(OneAtATimeAndUnderWay, FolderCommands, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "UnderWay" : "OneAtATime");
                         });

}  // namespace
}  // namespace kw
