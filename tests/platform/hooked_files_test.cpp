// The tests' hookable file layer: what it forwards, what a hook replaces,
// and hooks changed by one thread while another calls through them.

#include "common/hooked_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/fixtures.h"
#include "common/scripted_files.h"
#include "platform/io_error.h"

namespace kw {
namespace {

using testing::HookedFiles;
using testing::ScriptedFiles;
using Strings = std::vector<std::string>;

TEST(HookedFiles, WithoutHooksEveryCallReachesTheLayerBeneath) {
  ScriptedFiles scripted;
  scripted.files["D:\\a.bin"] = {};
  HookedFiles files(scripted);
  FileHandle file = kNoFile;
  ASSERT_EQ(files.OpenExisting("D:\\a.bin", file), std::error_code());
  const std::string block(32768, '\x07');
  files.WriteAt(file, 0, block.data(), block.size());
  files.Sync(file);
  files.Close(file);
  EXPECT_EQ(files.DeleteFile("D:\\a.bin"), std::error_code());
  EXPECT_EQ(scripted.log["D:\\a.bin"], (Strings{"open", "write x1", "sync", "close", "delete"}));
  EXPECT_EQ(&files.Drives(), &scripted.Drives());
  EXPECT_EQ(&files.Next(), &scripted);
}

TEST(HookedFiles, AHookReplacesItsCallAndCanForwardToTheLayerBeneath) {
  ScriptedFiles scripted;
  scripted.files["D:\\a.bin"] = {};
  HookedFiles files(scripted);
  Strings seen;
  files.on.DeleteFile = [&](FileSystem& next, const std::string& path) {
    seen.push_back(path);
    if (path == "D:\\refused.bin") return SystemError(EACCES);
    return next.DeleteFile(path);
  };
  files.on.TryWriteAt = [](FileSystem&, auto&&...) { return SystemError(EROFS); };

  EXPECT_EQ(files.DeleteFile("D:\\refused.bin"), SystemError(EACCES));
  EXPECT_EQ(files.DeleteFile("D:\\a.bin"), std::error_code());
  EXPECT_EQ(seen, (Strings{"D:\\refused.bin", "D:\\a.bin"}));
  EXPECT_EQ(scripted.deleted, Strings{"D:\\a.bin"}) << "the refused delete never reached the layer beneath";
  EXPECT_THROW(files.WriteAt(kNoFile, 0, nullptr, 0), IoError);

  // Cleared, the call goes through again.
  files.on.DeleteFile = nullptr;
  EXPECT_FALSE(files.on.DeleteFile);
  EXPECT_EQ(files.DeleteFile("D:\\refused.bin"), SystemError(ENOENT));
  EXPECT_EQ(seen.size(), 2u);
}

// Out-parameters reach the caller through a hook written for any arguments.
TEST(HookedFiles, AHookForAnyArgumentsPassesOutParametersThrough) {
  testing::TempDir c;
  testing::WriteFile(c / "a.txt", "abc");
  HookedFiles files(DriveMap({{'C', c.path()}}));
  int opens = 0;
  files.on.OpenExisting = [&](FileSystem& next, auto&&... args) {
    ++opens;
    return next.OpenExisting(args...);
  };
  FileHandle file = kNoFile;
  ASSERT_EQ(files.OpenExisting("C:\\a.txt", file), std::error_code());
  EXPECT_NE(file, kNoFile);
  EXPECT_EQ(files.FileSize(file), 3);
  files.Close(file);
  EXPECT_EQ(opens, 1);
}

// A hook that blocks on the worker while the test's thread replaces it: the
// call under way finishes with the hook it began with, the next call takes
// the new one. (Under ThreadSanitizer this also shows the hooks are shared
// safely.)
TEST(HookedFiles, AHookReplacedWhileItRunsOnAnotherThreadFinishesAsItBegan) {
  ScriptedFiles scripted;
  HookedFiles files(scripted);
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false, replaced = false;
  files.on.DiskFree = [&](FileSystem&, int) -> std::optional<std::int64_t> {
    std::unique_lock<std::mutex> lock(mutex);
    inside = true;
    changed.notify_all();
    changed.wait(lock, [&] { return replaced; });
    return 1;
  };
  std::optional<std::int64_t> first, second;
  std::thread worker([&] {
    first = files.DiskFree(4);
    second = files.DiskFree(4);
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return inside; });
  }
  files.on.DiskFree = [](FileSystem&, int) -> std::optional<std::int64_t> { return 2; };
  {
    const std::lock_guard<std::mutex> lock(mutex);
    replaced = true;
  }
  changed.notify_all();
  worker.join();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
}

TEST(HookedFiles, TheDrivesOfAnotherLayerCannotBeMovedThroughIt) {
  ScriptedFiles scripted;
  HookedFiles files(scripted);
  EXPECT_THROW(files.SetDrives(DriveMap()), std::logic_error);
  testing::TempDir c, d;
  HookedFiles host(DriveMap({{'C', c.path()}}));
  host.SetDrives(DriveMap({{'D', d.path()}}));
  EXPECT_TRUE(host.DirectoryExists("D:\\"));
  EXPECT_FALSE(host.DirectoryExists("C:\\"));
}

}  // namespace
}  // namespace kw
