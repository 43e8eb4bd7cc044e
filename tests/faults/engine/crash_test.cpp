// A crash in the middle of a free-space wipe: the driver is killed with
// SIGKILL while its first filler file grows (strace slows every write down a
// little so that the moment can be caught). The filler file stays behind; the
// next wipe of the same drive takes it up again, deletes it, and the drive's
// free space is what it was before the first run.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "faults/faults.h"

namespace kw::faults {
namespace {

namespace fs = std::filesystem;

// The processes whose parent is pid.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...: comm may hold blanks, so read after the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid) children.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return children;
}

std::int64_t SizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

struct CrashCase {
  const char* name;
  bool ext4;
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

class CrashTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashTest, TheNextWipeTakesUpTheLeftoverAndFreesTheSpace) {
  std::unique_ptr<testing::TmpfsMount> tmpfs;
  std::unique_ptr<testing::LoopImage> ext4;
  std::string root;
  if (GetParam().ext4) {
    ext4 = std::make_unique<testing::LoopImage>("ext4", 64 << 20);
    if (!ext4->ok()) GTEST_SKIP() << ext4->why();
    root = ext4->path();
  } else {
    tmpfs = std::make_unique<testing::TmpfsMount>(64 << 20);
    if (!tmpfs->ok()) GTEST_SKIP() << tmpfs->why();
    root = tmpfs->path();
  }
  testing::WriteFile(root + "/keep.txt", std::string(50000, 'k'));
  ::sync();
  const auto before = Snapshot(root);
  const std::uint64_t freeBefore = FreeBlocks(root);
  const std::string filler = root + "/unused1.tmp";
  const std::string drives = "C=" + root;

  {
    Child strace(Straced({KW_FREE_SPACE_DRIVER, "c"}, {{"pwrite64", "delay_exit=5000", {}}}), drives);
    // Bounded: until the filler file exists and has grown since last seen.
    pid_t driver = -1;
    std::int64_t seen = -1;
    bool growing = false;
    for (int i = 0; i < 2000 && !growing; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (driver < 0) {
        // strace's child, once it runs the driver.
        for (const pid_t child : ChildrenOf(strace.pid())) {
          std::error_code ec;
          if (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec) == fs::path(KW_FREE_SPACE_DRIVER))
            driver = child;
        }
      }
      const std::int64_t size = SizeOf(filler);
      growing = driver > 0 && seen > 0 && size > seen;
      if (size > 0) seen = size;
    }
    ASSERT_TRUE(growing) << "the filler file was not seen growing";
    ASSERT_EQ(::kill(driver, SIGKILL), 0) << std::strerror(errno);
    const Outcome killed = strace.Wait();
    EXPECT_NE(killed.out, "done.\n");
  }
  ASSERT_EQ(FillerFiles(root), std::vector<std::string>{"unused1.tmp"});
  ::sync();
  EXPECT_LT(FreeBlocks(root), freeBefore) << "the leftover takes room";

  testing::TempDir traces;
  const Outcome second = RunBounded(
      Straced({KW_FREE_SPACE_DRIVER, "c"}, {{"openat,ftruncate,unlink,unlinkat", "", {}}}, traces / "trace"), "",
      drives);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "Kestrane Wipe: Cleanup temp file\n");
  EXPECT_EQ(second.out, "done.\n");
  EXPECT_EQ(FillerFiles(root), std::vector<std::string>{});
  EXPECT_EQ(Changed(before, Snapshot(root)), std::vector<std::string>{});
  ::sync();
  EXPECT_EQ(FreeBlocks(root), freeBefore);

  // The leftover was found, used as it was (same file, truncated) and deleted.
  const std::string log = testing::ReadFile(traces / "trace");
  EXPECT_NE(log.find("unused1.tmp\", O_RDWR|O_CREAT|O_EXCL"), std::string::npos) << log;
  EXPECT_NE(log.find("= -1 EEXIST"), std::string::npos) << log;
  EXPECT_NE(log.find("ftruncate("), std::string::npos) << log;
  EXPECT_EQ(log.find("unused2.tmp"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Drives, CrashTest, ::testing::Values(CrashCase{"Tmpfs", false}, CrashCase{"Ext4", true}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kw::faults
