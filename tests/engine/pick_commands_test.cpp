// The Wipe and Delete walks over a pick list, on a temporary directory mapped
// as drive C, without a window.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/fixed_clock.h"
#include "common/fixtures.h"
#include "common/hooked_files.h"
#include "common/recording_ui.h"
#include "engine/delete_command.h"
#include "engine/pick_list.h"
#include "engine/wipe_command.h"
#include "platform/drive_map.h"
#include "platform/host_file_system.h"
#include "process/threads.h"

namespace kw {
namespace {

using Strings = std::vector<std::string>;

// Reads the whole file as raw bytes. A path that cannot be opened reads as an empty string, which
// Overwritten then rejects.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binary mode with a truncating ofstream writes the text byte for byte and replaces any earlier
// content. The loops that run twice rely on this to start each round from the same 'x' bytes.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Every byte a filler byte, 1 to 240, over whole blocks.
bool Overwritten(const std::string& bytes) {
  // The size check rejects both an empty file and a file that was not grown to whole blocks. It
  // matters because 'x' (the tests' content) itself lies in 1 to 240, so the tests write sizes
  // that are never whole blocks. For example, a 100-byte file counts only once it is 32768 bytes
  // long.
  if (bytes.empty() || bytes.size() % 32768 != 0) return false;
  for (unsigned char b : bytes)
    if (b == 0 || b > 240) return false;
  return true;
}

// Mode 0444 clears every write bit. The ASSERT ends only this helper on failure, not the calling
// test.
void MakeReadOnly(const std::string& path) { ASSERT_EQ(::chmod(path.c_str(), 0444), 0); }
// Only the owner's write bit is looked at. A stat that fails, such as on a missing file, reads as
// not read-only.
bool ReadOnly(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

// Each test gets a fresh temporary directory, mapped as drive C, so C() names a file on the host
// while ProgramPath names the same file as the walk sees it.
class PickCommandsTest : public ::testing::Test {
 protected:
  std::string C(const std::string& name) const { return dir / name; }
  std::string ProgramPath(const std::string& name) const { return "C:\\" + name; }

  // The names picked as Add picks them, in this order.
  PickList Picked(const Strings& names) {
    // A missing name is still appended, with no identity recorded (see the first test). The list
    // keeps the given order, which the walks then go through last to first.
    PickList picks;
    for (const auto& name : names) picks.Append(PickFile(files, ProgramPath(name)));
    return picks;
  }

  // No threads are passed, as in the one-at-a-time runs below that pass nullptr, so walks built
  // from these ports handle one file at a time.
  CommandPorts Ports() { return {files, source, clock, ui, stop}; }

  testing::TempDir dir;
  HostFileSystem files{DriveMap({{'C', dir.path()}})};
  ByteSource source;
  testing::FixedClock clock;
  testing::RecordingUi ui;
  StopFlag stop;
};

TEST_F(PickCommandsTest, PickFileRecordsWhereTheNameLeadsAndNothingForAMissingFile) {
  Write(C("a.txt"), "a");
  PickList picks = Picked({"a.txt", "missing.txt"});
  ASSERT_EQ(picks.size(), 2u);
  NameIdentity now;
  // IdentifyName reports success with a false result. The identity recorded at pick time must then
  // equal the one read now, field for field.
  ASSERT_FALSE(files.IdentifyName(ProgramPath("a.txt"), now));
  EXPECT_TRUE(picks[0].identity == std::optional(now));
  EXPECT_FALSE(picks[1].identity.has_value());
  // Removing the first entry leaves the rest in their order, and Paths gives program paths, not
  // host paths.
  picks.RemoveAt(0);
  EXPECT_EQ(picks.Paths(), Strings{"C:\\missing.txt"});
  picks.Clear();
  EXPECT_TRUE(picks.empty());
}

TEST_F(PickCommandsTest, WipeWalksLastToFirstShowingEachPathAndOverwritesEveryFile) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) Write(C(name), std::string(100, 'x'));
  // The second option is whether read-only files get their attribute cleared, as ReadOnlyCase
  // shows; it is off here, and none of the files is read-only.
  const WipeResult result = WipePickedFiles(Picked({"a.txt", "b.txt", "c.txt"}), {2, false}, Ports());
  EXPECT_EQ(ui.Statuses(), (Strings{"C:\\c.txt", "C:\\b.txt", "C:\\a.txt"}));
  // The status line and the repaint both follow the walk, so picks a, b, c show as c, b, a.
  EXPECT_EQ(ui.repainted, (Strings{"C:\\c.txt", "C:\\b.txt", "C:\\a.txt"}));
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) EXPECT_TRUE(Overwritten(Read(C(name)))) << name;
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_TRUE(result.notReached.empty()) << "a file system without extent maps is not reported";
}

// With several files under way at once the walk gives what it gives one file
// at a time: the paths shown last to first, "Cannot access" in walk order,
// every file overwritten in place, a file picked twice overwritten twice.
TEST_F(PickCommandsTest, SeveralFilesUnderWayGiveWhatOneAtATimeGives) {
  struct File {
    const char* name;
    std::size_t size;
    std::size_t after;  // whole blocks
  };
  // The sizes after are whole 32768-byte blocks rounded up: 100 becomes 32768, 40000 becomes 65536
  // (two blocks), 70000 becomes 98304 (three blocks). An empty file still gets one block.
  const File sizes[] = {{"a.txt", 100, 32768}, {"b.txt", 40000, 65536}, {"c.txt", 0, 32768}, {"d.txt", 70000, 98304}};
  // Both rounds use the same directory and the same clock and stop flag. Only the UI record and
  // the threads are made new each round.
  for (const bool severalAtOnce : {false, true}) {
    SCOPED_TRACE(severalAtOnce ? "several at once" : "one at a time");
    for (const File& f : sizes) Write(C(f.name), std::string(f.size, 'x'));
    // Walked from last to first this gives d, c, a, b, missing, a. Only the missing name produces
    // a message, and a (picked twice) is overwritten twice and ends no bigger than its blocks.
    const PickList picks = Picked({"a.txt", "missing.txt", "b.txt", "a.txt", "c.txt", "d.txt"});
    testing::RecordingUi seen;
    SystemThreads threads;
    // Passing a thread source lets several files be under way at once; nullptr keeps the
    // one-at-a-time path. Both rounds must give the same results.
    const CommandPorts ports{files, source, clock, seen, stop, severalAtOnce ? &threads : nullptr};
    const WipeResult result = WipePickedFiles(picks, {2, false}, ports);
    EXPECT_EQ(seen.Statuses(),
              (Strings{"C:\\d.txt", "C:\\c.txt", "C:\\a.txt", "C:\\b.txt", "C:\\missing.txt", "C:\\a.txt"}));
    EXPECT_EQ(seen.messages, Strings{"Cannot access C:\\missing.txt"});
    for (const File& f : sizes) {
      const std::string bytes = Read(C(f.name));
      EXPECT_TRUE(Overwritten(bytes)) << f.name;
      EXPECT_EQ(bytes.size(), f.after) << f.name;
    }
    EXPECT_TRUE(result.notReached.empty());
  }
}

// What the file layer saw of each file while several were under way, from
// every thread: "open", "write@<offset>", "sync" and "close", in order.
class PerFileLog {
 public:
  // Each hook records the call and then forwards it to the next file layer, so files are written
  // for real while the log collects, from every thread, the calls made on each handle.
  explicit PerFileLog(testing::HookedFiles& files) {
    files.on.OpenExisting = [this](FileSystem& next, const std::string& path, FileHandle& file) {
      const std::error_code result = next.OpenExisting(path, file);
      // The path is known only at open. Later calls carry just the handle, so Add maps the handle
      // back to the path it was opened under.
      if (!result) Add(file, path, "open");
      return result;
    };
    files.on.TryWriteAt = [this](FileSystem& next, FileHandle file, std::int64_t offset, auto&&... args) {
      // The write is recorded before it is forwarded, with its offset only, so a write that fails
      // still appears in the log.
      Add(file, {}, "write@" + std::to_string(offset));
      return next.TryWriteAt(file, offset, args...);
    };
    files.on.TrySync = [this](FileSystem& next, FileHandle file) {
      Add(file, {}, "sync");
      return next.TrySync(file);
    };
    files.on.TryClose = [this](FileSystem& next, FileHandle file) {
      Add(file, {}, "close");
      return next.TryClose(file);
    };
  }
  // Every call on the files opened under path, in the order they came.
  Strings Of(const std::string& path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    Strings calls;
    // Calls from different files interleave in calls_, but each file's own calls keep the order
    // they were recorded in under the mutex.
    for (const auto& [p, call] : calls_)
      if (p == path) calls.push_back(call);
    return calls;
  }
  // The paths in the order of their first block.
  Strings FirstWrites() {
    const std::lock_guard<std::mutex> lock(mutex_);
    Strings order;
    for (const auto& [p, call] : calls_)
      if (call == "write@0" && std::find(order.begin(), order.end(), p) == order.end()) order.push_back(p);
    return order;
  }

 private:
  // Closing drops the handle's mapping, so a handle number reused by a later open is tied to its
  // new path. A call on an unmapped handle gets an empty path.
  void Add(FileHandle file, const std::string& opened, const std::string& call) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!opened.empty()) open_[file] = opened;
    calls_.emplace_back(open_[file], call);
    if (call == "close") open_.erase(file);
  }
  std::mutex mutex_;
  std::map<FileHandle, std::string> open_;
  std::vector<std::pair<std::string, std::string>> calls_;
};

// One overwrite of a file of `blocks` blocks: opened once, each of the nine
// passes rewriting it from offset 0 and synced before the next, then closed.
Strings OneOverwrite(int blocks) {
  // For three blocks the result is open, then nine times (write@0, write@32768, write@65536,
  // sync), then close: 38 entries.
  Strings calls{"open"};
  for (int pass = 0; pass < 9; ++pass) {
    for (int b = 0; b < blocks; ++b) calls.push_back("write@" + std::to_string(b * 32768));
    calls.push_back("sync");
  }
  calls.push_back("close");
  return calls;
}

TEST_F(PickCommandsTest, SeveralFilesUnderWaySyncEachPassBeforeTheNextAndBeginInWalkOrder) {
  for (const bool clearReadOnly : {false, true}) {
    SCOPED_TRACE(clearReadOnly ? "Wipe Read Only" : "read-only left");
    // A fresh hooked layer and log each round, so the second round's calls are not mixed with the
    // first's.
    testing::HookedFiles hooked(DriveMap({{'C', dir.path()}}));
    PerFileLog log(hooked);
    Strings attributesAsked;  // by the walk alone, on its own thread
    hooked.on.GetAttributes = [&](FileSystem& next, const std::string& path) {
      attributesAsked.push_back(path);
      return next.GetAttributes(path);
    };
    Write(C("small.txt"), std::string(10, 'x'));
    Write(C("mid.txt"), std::string(70000, 'x'));
    // Ten bytes make one block, 70000 make three, and 300000 make ten (300000 / 32768 rounds up to
    // 10).
    Write(C("big.txt"), std::string(300000, 'x'));
    Write(C("ro.txt"), std::string(5, 'x'));
    MakeReadOnly(C("ro.txt"));
    PickList picks;
    // Walked last to first: small, mid, missing, small, ro, big. The missing name is never opened,
    // so it does not appear among the walked paths below.
    for (const char* name : {"big.txt", "ro.txt", "small.txt", "missing.txt", "mid.txt", "small.txt"})
      picks.Append(PickFile(hooked, ProgramPath(name)));
    testing::RecordingUi seen;
    SystemThreads threads;
    const CommandPorts ports{hooked, source, clock, seen, stop, &threads};
    static_cast<void>(WipePickedFiles(picks, {2, clearReadOnly}, ports));

    // A file picked twice is opened once for each pick (the walk opens the
    // second while the first is under way); the second's passes begin once
    // the first has closed.
    Strings small = log.Of("C:\\small.txt");
    EXPECT_EQ(std::count(small.begin(), small.end(), "open"), 2);
    // Taking out both opens leaves the first pick's nine passes and close followed by the
    // second's. The second pick's writes come only after the first pick's close.
    small.erase(std::remove(small.begin(), small.end(), "open"), small.end());
    Strings twice = OneOverwrite(1);
    twice.erase(twice.begin());
    const Strings once = twice;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(small, twice) << "a file picked twice: its second overwrite after the first";
    EXPECT_EQ(log.Of("C:\\mid.txt"), OneOverwrite(3));
    EXPECT_EQ(log.Of("C:\\big.txt"), OneOverwrite(10));
    EXPECT_EQ(log.Of("C:\\ro.txt"), clearReadOnly ? OneOverwrite(1) : Strings{});
    // The read-only file is opened only when its attribute is to be cleared. Otherwise its open is
    // refused and it is reported.
    const Strings walked = clearReadOnly
                               ? Strings{"C:\\small.txt", "C:\\mid.txt", "C:\\small.txt", "C:\\ro.txt", "C:\\big.txt"}
                               : Strings{"C:\\small.txt", "C:\\mid.txt", "C:\\small.txt", "C:\\big.txt"};
    Strings firstOnce;
    for (const auto& p : walked)
      if (std::find(firstOnce.begin(), firstOnce.end(), p) == firstOnce.end()) firstOnce.push_back(p);
    // Taking each path once gives small, mid, ro (when cleared) and big, in walk order.
    EXPECT_EQ(log.FirstWrites(), firstOnce) << "files begin last to first";
    EXPECT_EQ(seen.messages, clearReadOnly ? Strings{"Cannot access C:\\missing.txt"}
                                           : (Strings{"Cannot access C:\\missing.txt", "Cannot access C:\\ro.txt"}));
    // Ten blocks of 32768 bytes, that is 327680.
    EXPECT_EQ(Read(C("big.txt")).size(), 10u * 32768) << "overwritten in place, never beyond its blocks";
    if (!clearReadOnly) {
      EXPECT_EQ(Read(C("ro.txt")), std::string(5, 'x'));
    }
    // Only the file that its open refuses as read-only has its attributes
    // looked at, and only when they are to be cleared.
    EXPECT_EQ(attributesAsked, clearReadOnly ? Strings{"C:\\ro.txt"} : Strings{});
    EXPECT_EQ(ReadOnly(C("ro.txt")), !clearReadOnly);
    // The write bit is put back on the read-only file so that the next round's Write can replace
    // its content.
    std::filesystem::permissions(C("ro.txt"), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  }
}

TEST_F(PickCommandsTest, SeveralFilesUnderWayStopAtARequestBeforeTheFirstBlock) {
  Write(C("a.txt"), "a");
  Write(C("b.txt"), "b");
  SystemThreads threads;
  stop.Request();
  const CommandPorts ports{files, source, clock, ui, stop, &threads};
  // The stop is requested before the walk is called, so no file is opened for writing and both
  // keep their single byte.
  EXPECT_THROW(static_cast<void>(WipePickedFiles(Picked({"a.txt", "b.txt"}), {2, false}, ports)), Stopped);
  EXPECT_EQ(Read(C("a.txt")), "a");
  EXPECT_EQ(Read(C("b.txt")), "b") << "no file is begun after a stop";
}

struct ReadOnlyCase {
  const char* name;
  bool clearReadOnly;
  // A swapped name leads to a file whose identity differs from the one recorded when it was
  // picked.
  bool swapped;  // the name leads to another (read-only) file by the time of Wipe
  bool overwritten;
  bool readOnlyAfter;
};

class WipeReadOnly : public PickCommandsTest, public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(WipeReadOnly, ClearsTheAttributeOfThePickedFileOnly) {
  const ReadOnlyCase& c = GetParam();
  Write(C("f.txt"), "picked");
  MakeReadOnly(C("f.txt"));
  const PickList picks = Picked({"f.txt"});
  // The rename replaces f.txt with another read-only file, so the pick no longer matches. That
  // file is neither overwritten nor has its attribute cleared, even when clearing is asked.
  if (c.swapped) {
    // Another file put under the name after it was picked.
    Write(C("other.txt"), "other");
    MakeReadOnly(C("other.txt"));
    std::filesystem::rename(C("other.txt"), C("f.txt"));
  }
  static_cast<void>(WipePickedFiles(picks, {2, c.clearReadOnly}, Ports()));
  EXPECT_EQ(Overwritten(Read(C("f.txt"))), c.overwritten);
  EXPECT_EQ(ReadOnly(C("f.txt")), c.readOnlyAfter);
  // A file left unwritten, for either reason, gives the same "Cannot access" message.
  EXPECT_EQ(ui.messages, c.overwritten ? Strings{} : Strings{"Cannot access C:\\f.txt"});
}

INSTANTIATE_TEST_SUITE_P(Cases, WipeReadOnly,
                         ::testing::Values(ReadOnlyCase{"Cleared", true, false, true, false},
                                           ReadOnlyCase{"NotAsked", false, false, false, true},
                                           ReadOnlyCase{"AnotherFileNow", true, true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PickCommandsTest, WipeStopsAtARequestBeforeTheFirstBlock) {
  Write(C("a.txt"), "a");
  stop.Request();
  // Clearing read-only is on here, yet the stop still comes before any block is written, so the
  // file stays as it was.
  EXPECT_THROW(static_cast<void>(WipePickedFiles(Picked({"a.txt"}), {2, true}, Ports())), Stopped);
  EXPECT_EQ(Read(C("a.txt")), "a") << "a stop before the first block leaves the file as it was";
}

TEST_F(PickCommandsTest, DeleteRemovesThePickedNamesAndReportsTheOthersInWalkOrder) {
  for (const char* name : {"a.txt", "b.txt", "gone.txt", "swapped.txt"}) Write(C(name), name);
  const PickList picks = Picked({"a.txt", "gone.txt", "swapped.txt", "b.txt", "never.txt"});
  // gone.txt is removed after it was picked.
  std::filesystem::remove(C("gone.txt"));
  // A second name of another file put in the place of a picked one.
  Write(C("elsewhere.txt"), "keep me");
  std::filesystem::remove(C("swapped.txt"));
  // swapped.txt becomes a second name of elsewhere.txt. Its identity no longer matches the pick,
  // so Delete reports it as not found and keeps both names.
  std::filesystem::create_hard_link(C("elsewhere.txt"), C("swapped.txt"));

  const std::vector<DeleteOutcome> outcomes = DeletePickedFiles(picks, Ports());
  Strings order;
  std::vector<bool> deleted;
  for (const auto& outcome : outcomes) {
    order.push_back(outcome.path);
    deleted.push_back(outcome.deleted);
  }
  // Outcomes follow the walk, last to first, including the never.txt entry that had no identity
  // when picked.
  EXPECT_EQ(order, (Strings{"C:\\never.txt", "C:\\b.txt", "C:\\swapped.txt", "C:\\gone.txt", "C:\\a.txt"}));
  EXPECT_EQ(deleted, (std::vector<bool>{false, true, false, false, true}));
  EXPECT_EQ(ui.Statuses(), (Strings{"error: file C:\\never.txt not found. not deleted.", "file C:\\b.txt deleted...",
                                    "error: file C:\\swapped.txt not found. not deleted.",
                                    "error: file C:\\gone.txt not found. not deleted.", "file C:\\a.txt deleted..."}));
  // The messages carry only the errors, in walk order; a file that was deleted shows only a
  // status.
  EXPECT_EQ(ui.messages, (Strings{"error: file C:\\never.txt not found. not deleted.",
                                  "error: file C:\\swapped.txt not found. not deleted.",
                                  "error: file C:\\gone.txt not found. not deleted."}));
  EXPECT_FALSE(std::filesystem::exists(C("a.txt")));
  EXPECT_FALSE(std::filesystem::exists(C("b.txt")));
  EXPECT_EQ(Read(C("swapped.txt")), "keep me");
  EXPECT_EQ(Read(C("elsewhere.txt")), "keep me");
}

TEST_F(PickCommandsTest, DeleteStopsBeforeTheNextFileOnceAStopIsRequested) {
  for (const char* name : {"a.txt", "b.txt"}) Write(C(name), name);
  const PickList picks = Picked({"a.txt", "b.txt"});
  // The stop comes while the box of the first file's error is up.
  std::filesystem::remove(C("b.txt"));
  ui.onMessage = [this](const std::string&) { stop.Request(); };
  EXPECT_THROW(static_cast<void>(DeletePickedFiles(picks, Ports())), Stopped);
  EXPECT_TRUE(std::filesystem::exists(C("a.txt")));
  EXPECT_EQ(ui.messages, Strings{"error: file C:\\b.txt not found. not deleted."});
}

}  // namespace
}  // namespace kw
