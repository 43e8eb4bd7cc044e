// The last pass read back from the drive: on a temporary directory of the
// disk, through a file layer that can change what a read gives (a drive that
// did not keep a block), and on a tmpfs, which has no drive below its cache.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/fixed_clock.h"
#include "common/fixtures.h"
#include "common/hooked_files.h"
#include "common/recording_ui.h"
#include "engine/pick_list.h"
#include "engine/stop_flag.h"
#include "engine/wipe1.h"
#include "engine/wipe_command.h"
#include "platform/drive_map.h"
#include "process/threads.h"

namespace kw {
namespace {

using testing::FixedClock;
using testing::HookedFiles;
using testing::RecordingUi;
using testing::TempDir;
using testing::TmpfsMount;
using testing::WriteFile;

constexpr std::int64_t kBlock = 32768;

// What the read-back did, and a byte of one block it gives changed, as a
// drive gives a block it did not keep.
struct ReadBackWatch {
  explicit ReadBackWatch(HookedFiles& files) {
    files.on.OpenReadBack = [this](FileSystem& next, FileHandle file, FileHandle& reader) {
      const std::error_code error = next.OpenReadBack(file, reader);
      const std::lock_guard lock(mutex);
      ++opened;
      if (reader != kNoFile) direct = direct && (::fcntl(reader, F_GETFL) & O_DIRECT) != 0;
      return error;
    };
    files.on.TryReadAt = [this](FileSystem& next, FileHandle file, std::int64_t offset, void* data,
                                std::size_t size) {
      const std::error_code error = next.TryReadAt(file, offset, data, size);
      std::lock_guard lock(mutex);
      ++reads;
      if (onRead) onRead(file);
      // The block may come within a read of several.
      const std::int64_t at = changedBlock * kBlock - offset;
      if (changedBlock >= 0 && at >= 0 && at < static_cast<std::int64_t>(size) &&
          (changedFile == kNoFile || changedFile == file))
        static_cast<unsigned char*>(data)[at + kBlock / 2] ^= 0x5a;
      return error;
    };
  }
  std::mutex mutex;
  int opened = 0;
  int reads = 0;
  bool direct = true;              // every reader bypassed the page cache
  std::int64_t changedBlock = -1;  // none
  FileHandle changedFile = kNoFile;
  std::function<void(FileHandle)> onRead;
};

class ReadBack : public ::testing::Test {
 protected:
  Twipe MakeWipe(const std::string& name, const StopFlag* stop = nullptr) {
    Twipe wipe(files, ui, clock, source, stop);
    wipe.FileName = "D:\\" + name;
    wipe.Multiplier = 8;  // 3 passes
    return wipe;
  }

  TempDir d;
  HookedFiles files{DriveMap({{'D', d.path()}})};
  ReadBackWatch watch{files};
  RecordingUi ui;
  FixedClock clock;
  ByteSource source;
};

struct Case {
  const char* name;
  std::int64_t size;
  std::int64_t changedBlock;  // -1: none
  NotReachedReason reason;
  int reads;  // of up to 32 blocks each
};

class ReadBackTable : public ReadBack, public ::testing::WithParamInterface<Case> {};

TEST_P(ReadBackTable, TellsABlockTheDriveDidNotKeep) {
  const Case& c = GetParam();
  WriteFile(d / "f", std::string(static_cast<std::size_t>(c.size), 'x'));
  watch.changedBlock = c.changedBlock;
  Twipe wipe = MakeWipe("f");
  wipe.Execute();
  const OverwriteOutcome& outcome = wipe.Outcome();
  EXPECT_TRUE(outcome.readBack) << "the last pass is read back from a drive on the disk";
  EXPECT_TRUE(watch.direct) << "read with O_DIRECT, not from the page cache";
  EXPECT_EQ(watch.opened, 1);
  EXPECT_EQ(outcome.matched, c.changedBlock < 0);
  EXPECT_EQ(outcome.notReached, c.reason) << NotReachedReasonText(outcome.notReached);
  EXPECT_EQ(outcome.passesDone, 3);
  const std::int64_t blocks = (c.size + kBlock - 1) / kBlock;
  EXPECT_EQ(outcome.bytesWritten, 3 * blocks * kBlock);
  // An honest drive gives every block; a difference ends the reading there.
  EXPECT_EQ(watch.reads, c.reads);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBackTable,
    ::testing::Values(Case{"honest", 4 * kBlock + 100, -1, NotReachedReason::kNone, 1},
                      Case{"first block not kept", 4 * kBlock + 100, 0, NotReachedReason::kNotKept, 1},
                      Case{"last block not kept", 4 * kBlock + 100, 4, NotReachedReason::kNotKept, 1},
                      Case{"a small file's one block", 100, 0, NotReachedReason::kNotKept, 1},
                      Case{"honest, longer than one read", 40 * kBlock, -1, NotReachedReason::kNone, 2},
                      Case{"second read's last block not kept", 40 * kBlock, 39, NotReachedReason::kNotKept, 2},
                      // The second read is not made.
                      Case{"first read's second block not kept", 40 * kBlock, 1, NotReachedReason::kNotKept, 1}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST_F(ReadBack, NotAskedForReadsNothingBack) {
  WriteFile(d / "f", std::string(100, 'x'));
  watch.changedBlock = 0;
  Twipe wipe = MakeWipe("f");
  wipe.ReadBack = false;
  wipe.Execute();
  EXPECT_EQ(watch.opened, 0);
  EXPECT_EQ(watch.reads, 0);
  EXPECT_FALSE(wipe.Outcome().readBack);
  EXPECT_FALSE(wipe.NotReached());
}

TEST_F(ReadBack, AStopEndsItAtItsNextBlockWithEveryDescriptorClosed) {
  WriteFile(d / "f", std::string(static_cast<std::size_t>(6 * kBlock), 'x'));
  StopFlag stop;
  std::set<FileHandle> open;
  files.on.OpenExisting = [&](FileSystem& next, const std::string& path, FileHandle& file) {
    const std::error_code error = next.OpenExisting(path, file);
    if (!error) open.insert(file);
    return error;
  };
  files.on.OpenReadBack = [&](FileSystem& next, FileHandle file, FileHandle& reader) {
    const std::error_code error = next.OpenReadBack(file, reader);
    if (reader != kNoFile) open.insert(reader);
    return error;
  };
  files.on.TryClose = [&](FileSystem& next, FileHandle file) {
    open.erase(file);
    return next.TryClose(file);
  };
  watch.onRead = [&](FileHandle) { stop.Request(); };
  Twipe wipe = MakeWipe("f", &stop);
  EXPECT_THROW(wipe.Execute(), Stopped);
  EXPECT_EQ(watch.reads, 1) << "the stop ends the reading at the next block";
  EXPECT_FALSE(wipe.Outcome().matched);
  EXPECT_TRUE(open.empty()) << "the file and its reader are closed";
  EXPECT_FALSE(wipe.Outcome().readBack);
  EXPECT_EQ(wipe.Outcome().passesDone, 3);
}

TEST_F(ReadBack, AFileKeptInMemoryAloneIsNotReadBack) {
  TmpfsMount m(1 << 20);
  if (!m.ok()) GTEST_SKIP() << m.why();
  files.SetDrives(DriveMap({{'D', m.path()}}));
  WriteFile(m / "f", std::string(100, 'x'));
  watch.changedBlock = 0;
  Twipe wipe = MakeWipe("f");
  wipe.Execute();
  EXPECT_EQ(watch.reads, 0);
  EXPECT_FALSE(wipe.Outcome().readBack);
  EXPECT_FALSE(wipe.NotReached());
}

// Files under way at once: each is read back on its own, and only the one
// whose block the drive did not keep is named, with its reason.
TEST_F(ReadBack, OneFileOfSeveralUnderWayIsTold) {
  const std::vector<std::string> names{"a", "b", "c", "d", "e"};
  for (const std::string& name : names) WriteFile(d / name, std::string(static_cast<std::size_t>(3 * kBlock), 'x'));
  // The reader of c's file is the one whose block 1 changes.
  std::map<FileHandle, std::string> readerOf;
  std::mutex mutex;
  files.on.OpenExisting = [&](FileSystem& next, const std::string& path, FileHandle& file) {
    const std::error_code error = next.OpenExisting(path, file);
    if (!error && path == "D:\\c") {
      const std::lock_guard lock(mutex);
      readerOf[file] = path;
    }
    return error;
  };
  files.on.OpenReadBack = [&](FileSystem& next, FileHandle file, FileHandle& reader) {
    const std::error_code error = next.OpenReadBack(file, reader);
    const std::lock_guard lock(mutex);
    if (readerOf.contains(file)) {
      const std::lock_guard watched(watch.mutex);
      watch.changedFile = reader;
      watch.changedBlock = 1;
    }
    return error;
  };
  // Descriptors are reused: once c's reader is closed, its number is
  // another file's.
  files.on.TryClose = [&](FileSystem& next, FileHandle file) {
    {
      const std::lock_guard watched(watch.mutex);
      if (file == watch.changedFile) watch.changedBlock = -1;
    }
    return next.TryClose(file);
  };
  PickList picks;
  for (const std::string& name : names) picks.Append(PickFile(files, "D:\\" + name));
  SystemThreads threads;
  StopFlag stop;
  const CommandPorts ports{files, source, clock, ui, stop, &threads};
  const WipeResult result = WipePickedFiles(picks, {8, false}, ports);
  EXPECT_EQ(result.notReached, (std::vector<NotReachedFile>{{"D:\\c", NotReachedReason::kNotKept}}));
  EXPECT_EQ(watch.reads, 5) << "one read of each file's three blocks";
}

}  // namespace
}  // namespace kw
