// Another process at the file while it is overwritten: appending to it,
// reading it, cutting it short, holding locks on it. Linux has no mandatory
// locks, so nothing waits: the overwrite completes (or reports an I/O error)
// and never hangs. Each pass is slowed down a little by strace so that the
// other process works during the passes, not only before or after them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "faults/faults.h"

namespace kw::faults {
namespace {

constexpr std::size_t kSize = 1 << 20;

enum class Other { kAppend, kRead, kAppendAndRead, kTruncate, kLock };

struct ConcurrencyCase {
  const char* name;
  Other other;
};

void PrintTo(const ConcurrencyCase& c, std::ostream* os) { *os << c.name; }

// One round of the other process's work on the file.
void Round(Other other, const std::string& path) {
  char buffer[4096];
  switch (other) {
    case Other::kAppend:
    case Other::kAppendAndRead: {
      const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd >= 0) {
        const std::string line(100, '\0');  // never a filler byte
        if (::write(fd, line.data(), line.size()) < 0) _exit(3);
        ::close(fd);
      }
      if (other == Other::kAppend) break;
      [[fallthrough]];
    }
    case Other::kRead: {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        ::close(fd);
      }
      break;
    }
    case Other::kTruncate: {
      const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd >= 0) {
        if (::ftruncate(fd, 1000) != 0 || ::pwrite(fd, "T", 1, 0) != 1) _exit(3);
        ::close(fd);
      }
      break;
    }
    case Other::kLock: {
      const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd >= 0) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        ::flock(fd, LOCK_EX);
        ::fcntl(fd, F_SETLKW, &lock);
        ::usleep(1000);  // holds both locks for a moment, then lets go with the close
        ::close(fd);
      }
      break;
    }
  }
}

class ConcurrencyTest : public ::testing::TestWithParam<ConcurrencyCase> {};

TEST_P(ConcurrencyTest, OverwriteCompletesOrReportsAndNeverHangs) {
  const ConcurrencyCase& c = GetParam();
  testing::TempDir drive;
  const std::string path = drive / "f.bin";
  testing::WriteFile(path, std::string(kSize, 'o'));
  testing::WriteFile(drive / "keep.txt", "not picked");
  const ino_t inode = testing::Stat(path).st_ino;

  // Rounds done by the other process, counted in memory both processes see.
  auto* rounds = static_cast<std::atomic<long>*>(
      ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(rounds, MAP_FAILED);
  new (rounds) std::atomic<long>(0);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    for (;;) {
      Round(c.other, path);
      ++*rounds;
    }
  }
  // Bounded: until the other process is at work.
  for (int i = 0; i < 1000 && rounds->load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const long roundsBefore = rounds->load();

  const Outcome outcome = RunBounded(
      Straced({KW_WIPE_DRIVER, "2", "C:\\f.bin"}, {{"fdatasync", "delay_exit=20000", {}}}), "", "C=" + drive.path());

  const long roundsDuring = rounds->load() - roundsBefore;
  ::kill(other, SIGKILL);
  int status = 0;
  ::waitpid(other, &status, 0);
  ::munmap(rounds, sizeof(std::atomic<long>));

  ASSERT_NE(outcome.status, kKilledByTimeout) << "the overwrite hung";
  EXPECT_GT(roundsDuring, 0) << "the other process did not work meanwhile";
  if (outcome.status == 0) {
    EXPECT_EQ(outcome.err, "");
  } else {
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err.rfind("Kestrane Wipe: I/O error ", 0), 0u) << outcome.err;
  }
  EXPECT_EQ(testing::Stat(path).st_ino, inode);
  EXPECT_EQ(testing::ReadFile(drive / "keep.txt"), "not picked");
  const std::string data = testing::ReadFile(path);
  if (c.other == Other::kRead || c.other == Other::kLock) {
    // Nobody else changed the file: it is all filler, whole blocks.
    EXPECT_EQ(data.size(), kSize);
    EXPECT_TRUE(AllFiller(data));
  } else if (c.other != Other::kTruncate) {
    // The overwrite's blocks (as many as the size it found at its start
    // needs) are filler; what was appended after them stays.
    const std::size_t end = std::min(data.find('\0'), data.size());
    EXPECT_GE(end, kSize);
    EXPECT_EQ(end % 32768, 0u);
    EXPECT_TRUE(AllFiller(data.substr(0, end)));
    EXPECT_EQ(data.find_first_not_of('\0', end), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Others, ConcurrencyTest,
                         ::testing::Values(ConcurrencyCase{"Appending", Other::kAppend},
                                           ConcurrencyCase{"Reading", Other::kRead},
                                           ConcurrencyCase{"AppendingAndReading", Other::kAppendAndRead},
                                           ConcurrencyCase{"CuttingItShort", Other::kTruncate},
                                           ConcurrencyCase{"HoldingLocks", Other::kLock}),
                         [](const ::testing::TestParamInfo<ConcurrencyCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kw::faults
