#include "engine/wipe1.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>

#include "common/counting_files.h"
#include "common/file_snapshot.h"
#include "common/fixed_clock.h"
#include "common/fixtures.h"
#include "common/hooked_files.h"
#include "common/recording_ui.h"
#include "common/scripted_files.h"
#include "engine/stop_flag.h"
#include "platform/clock.h"
#include "platform/drive_map.h"
#include "platform/host_file_system.h"
#include "platform/io_error.h"

namespace kw {
namespace {

using testing::AllFiller;
using testing::CountingFiles;
using testing::FixedClock;
using testing::HookedFiles;
using testing::ReadFile;
using testing::RecordingUi;
using testing::TempDir;
using testing::WriteFile;

// One overwrite through the host file layer on drives; returns the writes it made.
int OverwriteOnce(DriveMap drives, const std::string& path, std::int32_t multiplier) {
  CountingFiles files(std::move(drives));
  RecordingUi ui;
  FixedClock clock;
  ByteSource source;
  Twipe wipe(files, ui, clock, source);
  wipe.FileName = path;
  wipe.Multiplier = multiplier;
  wipe.Execute();
  return files.writes;
}

// Drive C: and D: are temporary directories; the stale name lives on C:.
class Overwrite : public ::testing::Test {
 protected:
  // Returns whether the run found the file's old bytes not reached.
  bool Run(const std::string& name, std::int32_t multiplier, bool showBusy = false) {
    ByteSource source;
    Twipe wipe(files, ui, clock, source);
    wipe.FileName = "D:\\" + name;
    wipe.Multiplier = multiplier;
    wipe.ShowBusy = showBusy;
    wipe.Execute();
    return wipe.NotReached();
  }

  TempDir c, d;
  CountingFiles files{DriveMap({{'C', c.path()}, {'D', d.path()}})};
  RecordingUi ui;
  FixedClock clock;
};

TEST_F(Overwrite, PassesFollowTheMultiplier) {
  struct Case {
    std::int32_t multiplier;
    int passes;
  };
  const Case cases[] = {{0, 11}, {1, 10}, {2, 9}, {10, 1}, {11, 0}, {100, 0}};
  const std::string original(40000, 'M');
  for (const auto& c : cases) {
    WriteFile(d / "f.bin", original);
    files.syncs = files.writes = 0;
    Run("f.bin", c.multiplier);
    EXPECT_EQ(files.syncs, c.passes) << "multiplier " << c.multiplier;
    EXPECT_EQ(files.writes, 2 * c.passes) << "multiplier " << c.multiplier;  // two blocks a pass
    const std::string after = ReadFile(d / "f.bin");
    if (c.passes == 0) {
      EXPECT_EQ(after, original) << "multiplier " << c.multiplier;
    } else {
      EXPECT_EQ(after.size(), 65536u);
      EXPECT_TRUE(AllFiller(after)) << "multiplier " << c.multiplier;
    }
  }
}

// The count is wide enough for every multiplier: the lowest gives more
// passes than 32 bits hold.
TEST(OverwritePasses, AreCountedInSixtyFourBits) {
  EXPECT_EQ(Twipe::PassesFor(-1), 12);
  EXPECT_EQ(Twipe::PassesFor(std::numeric_limits<std::int32_t>::min()), 2'147'483'659LL);
  EXPECT_EQ(Twipe::PassesFor(std::numeric_limits<std::int32_t>::max()), 0);
}

TEST_F(Overwrite, LengthBecomesWholeBlocksOfFiller) {
  struct Case {
    std::size_t before, after;
  };
  const Case cases[] = {{0, 32768}, {100, 32768}, {32768, 32768}, {32769, 65536}, {100000, 131072}};
  for (const auto& c : cases) {
    WriteFile(d / "f.bin", std::string(c.before, '\0'));
    Run("f.bin", 10);
    const std::string after = ReadFile(d / "f.bin");
    EXPECT_EQ(after.size(), c.after) << c.before;
    EXPECT_TRUE(AllFiller(after)) << c.before;
  }
}

TEST_F(Overwrite, TheSeedDecidesTheBytes) {
  auto wipeWithSeed = [&](std::uint32_t ms) {
    WriteFile(d / "f.bin", std::string(70000, 'x'));
    clock.ms = ms;
    Run("f.bin", 10);
    return ReadFile(d / "f.bin");
  };
  const std::string first = wipeWithSeed(1000);
  EXPECT_EQ(wipeWithSeed(1000), first);
  EXPECT_NE(wipeWithSeed(1001), first);
  // Each block of a pass gets fresh bytes.
  EXPECT_NE(first.substr(0, 32768), first.substr(32768, 32768));
}

// A large file of tmpfs is written through a mapping of its pages: the
// passes leave it holding the very bytes that the writes of a layer over the
// same files (which writes every block by TryWriteAt) leave in its twin.
TEST(OverwriteInMemory, AMappedFileGetsTheBytesOfTheWrites) {
  TempDir t("/dev/shm");
  const std::size_t size = (3u << 20) + 7;
  WriteFile(t / "mapped.bin", std::string(size, '\0'));
  WriteFile(t / "written.bin", std::string(size, '\0'));
  const auto wipe = [&](FileSystem& files, const std::string& name) {
    RecordingUi ui;
    FixedClock clock;
    ByteSource source;
    Twipe run(files, ui, clock, source);
    run.FileName = "T:\\" + name;
    run.Multiplier = 8;  // three passes
    run.ShowBusy = true;
    run.Execute();
    EXPECT_TRUE(ui.messages.empty()) << name;
  };
  HostFileSystem host(DriveMap({{'T', t.path()}}));
  wipe(host, "mapped.bin");
  HookedFiles layered(DriveMap({{'T', t.path()}}));
  wipe(layered, "written.bin");
  const std::string mapped = ReadFile(t / "mapped.bin");
  EXPECT_EQ(mapped.size(), 97u * 32768);
  EXPECT_TRUE(AllFiller(mapped));
  EXPECT_TRUE(mapped == ReadFile(t / "written.bin"));
}

// A stop in the middle of a mapped file's first pass: the file is left
// partly overwritten, as a stop leaves any file, and neither its mapping
// nor its descriptor outlives the run.
TEST(OverwriteInMemory, AStopLeavesNoMappingAndNoOpenFile) {
  TempDir t("/dev/shm");
  const std::size_t size = 4u << 20;
  WriteFile(t / "f.bin", std::string(size, '\0'));  // a byte no filler has
  HostFileSystem files(DriveMap({{'T', t.path()}}));
  StopFlag stop;
  // Asked after every block: the stop comes after the 40th.
  struct StoppingClock final : Clock {
    explicit StoppingClock(StopFlag& stop) : stop(stop) {}
    std::uint32_t MillisecondsSinceMidnightUtc() override { return 1000; }
    std::int64_t ElapsedMilliseconds() override {
      if (++asked == 41) stop.Request();
      return 0;
    }
    StopFlag& stop;
    int asked = 0;
  } clock(stop);
  RecordingUi ui;
  ByteSource source;
  Twipe wipe(files, ui, clock, source, &stop);
  wipe.FileName = "T:\\f.bin";
  wipe.Multiplier = 2;
  EXPECT_THROW(wipe.Execute(), Stopped);

  const std::string after = ReadFile(t / "f.bin");
  ASSERT_EQ(after.size(), size);
  EXPECT_EQ(after.find('\0'), 40u * 32768) << "the blocks before the stop written, none after";
  EXPECT_EQ(after.find_first_not_of('\0', 40u * 32768), std::string::npos);
  EXPECT_TRUE(AllFiller(after.substr(0, 40u * 32768)));
  const std::string host = std::filesystem::canonical(t / "f.bin").string();
  EXPECT_EQ(ReadFile("/proc/self/maps").find(host), std::string::npos) << "still mapped";
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    EXPECT_NE(std::filesystem::read_symlink(fd.path(), ignored).string(), host) << "still open";
  }
}

// The overwrite lands on the file's own blocks: same inode, same extents.
TEST_F(Overwrite, RewritesTheSameBlocksOnExt4) {
  TempDir onDisk("/var/tmp");
  files.SetDrives(DriveMap({{'C', c.path()}, {'D', onDisk.path()}}));
  const std::string path = onDisk / "f.bin";
  WriteFile(path, std::string(256 * 1024, 'M'));
  auto extents = [&]() {
    const int fd = ::open(path.c_str(), O_RDONLY);
    ::fsync(fd);
    alignas(fiemap) char buffer[sizeof(fiemap) + 64 * sizeof(fiemap_extent)] = {};
    auto* map = reinterpret_cast<fiemap*>(buffer);
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 64;
    const int rc = ::ioctl(fd, FS_IOC_FIEMAP, map);
    ::close(fd);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    if (rc != 0) return out;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i)
      out.emplace_back(map->fm_extents[i].fe_physical, map->fm_extents[i].fe_length);
    return out;
  };
  const auto before = extents();
  if (before.empty()) GTEST_SKIP() << "this filesystem does not report extents (FIEMAP)";
  const ino_t inode = testing::Stat(path).st_ino;
  EXPECT_FALSE(Run("f.bin", 8));
  EXPECT_EQ(testing::Stat(path).st_ino, inode);
  EXPECT_EQ(extents(), before);
  EXPECT_TRUE(AllFiller(ReadFile(path)));
}

TEST_F(Overwrite, ComparesTheExtentsBeforeTheFirstPassAndAfterTheLastSync) {
  const std::vector<Extent> here{{0, 1 << 20, 65536, kExtentLast}};
  const std::vector<Extent> elsewhere{{0, 9 << 20, 65536, kExtentLast}};
  const std::vector<Extent> shared{{0, 1 << 20, 65536, kExtentLast | kExtentShared}};
  using Answer = std::optional<std::vector<Extent>>;
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    bool notReached;
    bool askedAfter = true;  // without a first map the second is not asked for
  };
  const Case cases[] = {
      {"in place", {here, here}, false},
      {"moved", {here, elsewhere}, true},
      {"shared", {shared, here}, true},
      {"no map before", {std::nullopt, elsewhere}, false, false},
      {"no map after", {here, std::nullopt}, false},
  };
  for (const auto& c : cases) {
    // The host file layer with the extent lists given by the test, logging
    // the order of the calls.
    HookedFiles scripted(files.Drives());
    std::vector<Answer> answers = c.answers;
    std::vector<std::string> log;
    scripted.on.FileExtents = [&](FileSystem&, FileHandle) {
      log.push_back("extents");
      if (answers.empty()) return Answer();
      Answer answer = answers.front();
      answers.erase(answers.begin());
      return answer;
    };
    scripted.on.TryWriteAt = [&](FileSystem& next, auto&&... args) {
      if (log.empty() || log.back() != "write") log.push_back("write");
      return next.TryWriteAt(args...);
    };
    scripted.on.TrySync = [&](FileSystem& next, auto&&... args) {
      log.push_back("sync");
      return next.TrySync(args...);
    };
    WriteFile(d / "f.bin", std::string(40000, 'M'));
    ByteSource source;
    Twipe wipe(scripted, ui, clock, source);
    wipe.FileName = "D:\\f.bin";
    wipe.Multiplier = 9;
    wipe.Execute();
    EXPECT_EQ(wipe.NotReached(), c.notReached) << c.name;
    std::vector<std::string> expected{"extents", "write", "sync", "write", "sync", "extents"};
    if (!c.askedAfter) expected.pop_back();
    EXPECT_EQ(log, expected) << c.name;
    EXPECT_TRUE(AllFiller(ReadFile(d / "f.bin"))) << c.name;
    // The result is the last run's: a run that writes no pass, or cannot
    // open its file, asks for no extents and reports nothing.
    log.clear();
    wipe.Multiplier = 11;
    wipe.Execute();
    EXPECT_FALSE(wipe.NotReached()) << c.name;
    if (c.notReached) {
      wipe.Multiplier = 9;
      answers = {here, elsewhere};
      wipe.Execute();
      ASSERT_TRUE(wipe.NotReached()) << c.name;
      wipe.FileName = "D:\\missing";
      wipe.Execute();
      EXPECT_FALSE(wipe.NotReached()) << c.name;
    }
    EXPECT_EQ(std::count(log.begin(), log.end(), "extents"), c.notReached ? 2 : 0) << c.name;
  }
}

// tmpfs keeps no extent map: nothing to report, and no error either.
TEST_F(Overwrite, AFileSystemWithoutExtentsIsNotReported) {
  TempDir shm("/dev/shm");
  files.SetDrives(DriveMap({{'C', c.path()}, {'D', shm.path()}}));
  FileHandle file = kNoFile;
  WriteFile(shm / "f.bin", std::string(40000, 'M'));
  ASSERT_EQ(files.OpenExisting("D:\\f.bin", file), std::error_code());
  EXPECT_FALSE(files.FileExtents(file).has_value());
  files.Close(file);
  EXPECT_FALSE(Run("f.bin", 2));
  EXPECT_TRUE(AllFiller(ReadFile(shm / "f.bin")));
}

TEST_F(Overwrite, WhatCannotBeOpenedIsLeftAlone) {
  WriteFile(d / "readonly.txt", "keep");
  ::chmod((d / "readonly.txt").c_str(), 0444);
  std::filesystem::create_directory(d / "dir");
  ::mkfifo((d / "fifo").c_str(), 0644);
  const char* names[] = {"missing", "dir", "fifo", "readonly.txt"};
  for (const char* name : names) {
    for (bool showBusy : {false, true}) {
      ui.messages.clear();
      files.writes = 0;
      Run(name, 2, showBusy);
      EXPECT_EQ(files.writes, 0) << name;
      if (showBusy) {
        EXPECT_EQ(ui.messages, std::vector<std::string>{std::string("Cannot access D:\\") + name}) << name;
      } else {
        EXPECT_TRUE(ui.messages.empty()) << name;
      }
    }
  }
  EXPECT_EQ(ReadFile(d / "readonly.txt"), "keep");
}

TEST_F(Overwrite, HiddenFilesAndLinkTargetsAreOverwritten) {
  WriteFile(d / ".hidden", "secret");
  WriteFile(d / "target", "secret");
  ::symlink((d / "target").c_str(), (d / "link").c_str());
  Run(".hidden", 10);
  Run("link", 10);
  EXPECT_TRUE(AllFiller(ReadFile(d / ".hidden")));
  EXPECT_TRUE(AllFiller(ReadFile(d / "target")));
  EXPECT_TRUE(std::filesystem::is_symlink(d / "link"));
}

TEST_F(Overwrite, TheStaleNameGoesFirstInEveryRun) {
  const std::string stale = c / "\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF";
  WriteFile(d / "f.bin", "x");
  for (const char* name : {"f.bin", "missing"}) {
    WriteFile(stale, "stale");
    Run(name, 2);
    EXPECT_FALSE(std::filesystem::exists(stale)) << name;
  }
  // A stale file that cannot be deleted ends the run before the file is looked at.
  WriteFile(stale, "stale");
  ::chmod(stale.c_str(), 0444);
  WriteFile(d / "f.bin", "untouched");
  files.opened.clear();
  try {
    Run("f.bin", 2);
    ADD_FAILURE() << "no error";
  } catch (const IoError& e) {
    EXPECT_EQ(e.code(), EACCES);
  }
  EXPECT_TRUE(files.opened.empty());
  EXPECT_EQ(ReadFile(d / "f.bin"), "untouched");
  // A directory of that name is no file and stays.
  ::chmod(stale.c_str(), 0644);
  std::filesystem::remove(stale);
  std::filesystem::create_directory(stale);
  Run("f.bin", 10);
  EXPECT_TRUE(std::filesystem::is_directory(stale));
}

// A map without a drive C has no stale name: nothing to remove, no error.
TEST(OverwriteWithoutDriveC, WipesWithoutLookingForTheStaleName) {
  TempDir s;
  WriteFile(s / "f.bin", "secret");
  CountingFiles files(DriveMap({{'S', s.path()}}));
  RecordingUi ui;
  FixedClock clock;
  ByteSource source;
  Twipe wipe(files, ui, clock, source);
  wipe.FileName = "S:\\f.bin";
  wipe.Multiplier = 10;
  wipe.ShowBusy = true;
  EXPECT_NO_THROW(wipe.Execute());
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(files.syncs, 1);
  EXPECT_TRUE(AllFiller(ReadFile(s / "f.bin")));
}

// Opened first and overwritten later: the run writes to the file that was
// opened, whatever the name has come to lead to meanwhile; released instead,
// the file is left as it was.
TEST_F(Overwrite, AFileOpenedBeforehandIsTheOneOverwritten) {
  WriteFile(d / "f.bin", "named");
  WriteFile(d / "victim.bin", "not named");
  ByteSource source;
  Twipe wipe(files, ui, clock, source);
  wipe.FileName = "D:\\f.bin";
  wipe.Multiplier = 10;
  wipe.ShowBusy = true;
  FileHandle file = kNoFile;
  ASSERT_EQ(wipe.Open(file), std::error_code());
  ASSERT_EQ(::rename((d / "f.bin").c_str(), (d / "moved.bin").c_str()), 0);
  ASSERT_EQ(::symlink("victim.bin", (d / "f.bin").c_str()), 0);
  wipe.ExecuteOpened({}, file);
  EXPECT_TRUE(AllFiller(ReadFile(d / "moved.bin")));
  EXPECT_EQ(ReadFile(d / "victim.bin"), "not named");

  WriteFile(d / "kept.bin", "kept");
  wipe.FileName = "D:\\kept.bin";
  ASSERT_EQ(wipe.Open(file), std::error_code());
  wipe.Release(file);
  EXPECT_EQ(ReadFile(d / "kept.bin"), "kept");
  // An open that failed is reported when the run comes, and nothing is written.
  wipe.FileName = "D:\\missing.bin";
  const std::error_code opened = wipe.Open(file);
  EXPECT_EQ(opened, SystemError(ENOENT));
  files.writes = 0;
  wipe.ExecuteOpened(opened, file);
  EXPECT_EQ(files.writes, 0);
  EXPECT_EQ(ui.messages, std::vector<std::string>{"Cannot access D:\\missing.bin"});
}

// A file handed over with the identity and size its open checked (a folder's
// file) is not looked at once more, and runs as that file of that size;
// without them, it is.
TEST_F(Overwrite, AHandOverTakesTheIdentityAndSizeTheOpenChecked) {
  WriteFile(d / "f.bin", "named");
  struct stat st;
  ASSERT_EQ(::stat((d / "f.bin").c_str(), &st), 0);
  const FileId real{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  int identified = 0;
  files.on.IdentifyFile = [&](FileSystem& next, auto&&... args) {
    ++identified;
    return next.IdentifyFile(args...);
  };
  int sized = 0;
  files.on.FileSize = [&](FileSystem& next, auto&&... args) {
    ++sized;
    return next.FileSize(args...);
  };
  ByteSource source;
  Twipe wipe(files, ui, clock, source);
  wipe.FileName = "D:\\f.bin";
  wipe.Multiplier = 10;
  for (const bool known : {true, false}) {
    identified = 0;
    sized = 0;
    FileHandle file = kNoFile;
    ASSERT_EQ(wipe.Open(file), std::error_code());
    // A size that is not the file's own shows which one the overwrite took.
    const std::int64_t told = 3 * 32768;
    const auto overwrite =
        wipe.PrepareOpened({}, file, known ? std::optional<Twipe::KnownFile>({real, told}) : std::nullopt);
    ASSERT_NE(overwrite, nullptr);
    EXPECT_EQ(overwrite->File(), real) << known;
    EXPECT_EQ(identified, known ? 0 : 1) << known;
    EXPECT_EQ(sized, known ? 0 : 1) << known;
    EXPECT_EQ(overwrite->Bytes(), known ? told : 32768) << known;
  }
  // Dropped unrun: closed, nothing written.
  EXPECT_EQ(ReadFile(d / "f.bin"), "named");
}

// The overwrite on a file system that fails one call on request: the error
// reaches the caller as it came, the file is closed on every way out, and
// nothing is written after the failure.
TEST(OverwriteFaults, EachFailureIsRaisedOnceAndTheFileIsClosed) {
  using testing::Call;
  using testing::Fault;
  // The log of "open", then n passes of two blocks each with their sync.
  auto passes = [](int n) {
    std::vector<std::string> log{"open"};
    for (int i = 0; i < n; ++i) log.insert(log.end(), {"write x2", "sync"});
    return log;
  };
  auto then = [](std::vector<std::string> log, std::vector<std::string> more) {
    log.insert(log.end(), more.begin(), more.end());
    return log;
  };
  struct Case {
    const char* name;
    Fault fault;
    std::vector<std::string> log;
    const char* error;    // the I/O error raised, or "" for none
    const char* message;  // the message shown, or "" for none
  };
  const Case cases[] = {
      {"OpenDenied", {Call::kOpen, 1, EACCES}, {"open"}, "", "Cannot access D:\\f.bin"},
      {"FirstWriteFails",
       {Call::kWrite, 1, EIO},
       {"open", "write x1", "close"},
       "I/O error 5: Input/output error",
       ""},
      {"FullInTheThirdPass",
       {Call::kWrite, 5, ENOSPC},
       then(passes(2), {"write x1", "close"}),
       "I/O error 28: No space left on device",
       ""},
      {"ThirdSyncFails", {Call::kSync, 3, EIO}, then(passes(3), {"close"}), "I/O error 5: Input/output error", ""},
      {"LastSyncFails", {Call::kSync, 9, EIO}, then(passes(9), {"close"}), "I/O error 5: Input/output error", ""},
      {"CloseFailsAfterThePasses",
       {Call::kClose, 1, EIO},
       then(passes(9), {"close"}),
       "I/O error 5: Input/output error",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedFiles files;
    files.files["D:\\f.bin"].size = 40000;
    files.faults = {c.fault};
    RecordingUi ui;
    FixedClock clock;
    ByteSource source;
    Twipe wipe(files, ui, clock, source);
    wipe.FileName = "D:\\f.bin";
    wipe.Multiplier = 2;
    wipe.ShowBusy = true;
    std::string error;
    try {
      wipe.Execute();
    } catch (const IoError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(ui.messages, c.message[0] ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    EXPECT_EQ(files.log["D:\\f.bin"], c.log);
    EXPECT_FALSE(files.AnyOpen()) << "the file is left open";
    EXPECT_EQ(files.outOfRangeBlocks, 0);
  }
}

TEST(OverwriteFullDisk, EndsWithTheSystemsErrorAndThePartWritten) {
  testing::TmpfsMount tmpfs(1 << 20);
  if (!tmpfs.ok()) GTEST_SKIP() << tmpfs.why();
  TempDir c;
  const DriveMap drives({{'C', c.path()}, {'D', tmpfs.path()}});
  WriteFile(tmpfs / "grow.bin", std::string(100, 'M'));
  WriteFile(tmpfs / "filler", std::string((1 << 20) - 3 * 4096 - 100, 'F'));
  try {
    OverwriteOnce(drives, "D:\\grow.bin", 10);
    ADD_FAILURE() << "no error";
  } catch (const IoError& e) {
    EXPECT_EQ(e.code(), 28);
    EXPECT_STREQ(e.what(), "I/O error 28: No space left on device");
  }
  const std::string after = ReadFile(tmpfs / "grow.bin");
  EXPECT_GT(after.size(), 100u);
  EXPECT_LT(after.size(), 32768u);
  EXPECT_TRUE(AllFiller(after));
}

// Sizes and counts are 64-bit: a sparse file above 2 GiB gets every block.
TEST(OverwriteLargeFile, EveryBlockAbove2GiBIsWritten) {
  TempDir c, shm("/dev/shm");
  const DriveMap drives({{'C', c.path()}, {'D', shm.path()}});
  const std::string path = shm / "big.bin";
  const off_t size = (off_t{2} << 30) + 1;
  {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }
  EXPECT_EQ(OverwriteOnce(drives, "D:\\big.bin", 10), 65537);
  const int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_EQ(::lseek(fd, 0, SEEK_END), (off_t{2} << 30) + 32768);
  EXPECT_EQ(::lseek(fd, 0, SEEK_HOLE), (off_t{2} << 30) + 32768);  // no hole left
  unsigned char last[32768];
  ASSERT_EQ(::pread(fd, last, sizeof last, off_t{2} << 30), 32768);
  ::close(fd);
  EXPECT_TRUE(AllFiller(std::string(reinterpret_cast<char*>(last), sizeof last)));
}

// The purpose itself: after the overwrite, no trace of the old contents is
// left anywhere in the filesystem's image.
TEST(OverwriteResidue, NoMarkerLeftInAnExt4Image) {
  testing::LoopImage image("ext4", 32 << 20);
  if (!image.ok()) GTEST_SKIP() << image.why();
  TempDir c;
  const DriveMap drives({{'C', c.path()}, {'E', image.path()}});
  const std::string marker = "KESTRANE-RESIDUE-MARKER-7f3a9c";
  std::string contents;
  while (contents.size() < 300000) contents += marker;
  WriteFile(image.path() + "/secret.txt", contents);
  ::sync();
  ASSERT_GT(testing::CountOccurrences(image.image(), marker), 0u) << "the marker must be on the image to begin with";
  OverwriteOnce(drives, "E:\\secret.txt", 10);
  image.Unmount();
  EXPECT_EQ(testing::CountOccurrences(image.image(), marker), 0u);
}

}  // namespace
}  // namespace kw
