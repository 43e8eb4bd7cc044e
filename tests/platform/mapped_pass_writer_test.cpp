// A large file held in memory is written through a mapping of its pages:
// the same bytes at the same offsets as the layer's own writes; a file
// truncated under the mapping, or a hole that a full tmpfs cannot give, is
// written on or reported as the layer writes or reports it; and a bus error
// that no copy of the mapping caused still ends the process as before.

#include "platform/mapped_pass_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/fixtures.h"
#include "common/hooked_files.h"
#include "common/sanitizers.h"
#include "platform/host_file_system.h"
#include "platform/mapped_copy.h"

namespace kw {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::TmpfsMount;
using testing::WriteFile;

constexpr std::int64_t kBlock = 32768;
constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// A block that differs from every other block of every pass.
std::string BlockOf(int pass, std::int64_t offset) {
  std::string block(static_cast<std::size_t>(kBlock), '\0');
  std::uint32_t x = static_cast<std::uint32_t>(pass) * 2654435761u ^ static_cast<std::uint32_t>(offset / kBlock);
  for (char& c : block) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(1 + (x >> 24) % 240);
  }
  return block;
}

// Writes `passes` passes of whole blocks over a file of size bytes, as the
// overwrite does; returns what the file must hold afterwards.
std::string WritePasses(PassWriter& writer, std::int64_t size, int passes) {
  std::string last;
  for (int pass = 1; pass <= passes; ++pass) {
    last.clear();
    std::int64_t offset = 0;
    do {
      const std::string block = BlockOf(pass, offset);
      EXPECT_FALSE(writer.TryWriteAt(offset, block.data(), block.size())) << "pass " << pass << " at " << offset;
      last += block;
      offset += kBlock;
    } while (offset < size);
  }
  return last;
}

// A file of drive T opened as the overwrite opens it, and the writer of its
// passes, which End releases before the file is closed.
struct PassesOver {
  PassesOver(FileSystem& files, const std::string& name, std::int64_t size) : files(files) {
    EXPECT_FALSE(files.OpenExisting("T:\\" + name, file)) << name;
    writer = files.OpenPassWriter(file, size);
  }
  // The writer when it writes through a mapping, else nullptr.
  MappedPassWriter* Mapped() const { return dynamic_cast<MappedPassWriter*>(writer.get()); }
  void End() {
    writer.reset();
    EXPECT_FALSE(files.TryClose(file));
  }

  FileSystem& files;
  FileHandle file = kNoFile;
  std::unique_ptr<PassWriter> writer;
};

bool OnTmpfs(const std::string& dir) {
  struct statfs fs {};
  return ::statfs(dir.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

struct Place {
  const char* name;
  const char* base;
  bool inMemory;
};

struct SizeCase {
  const char* name;
  std::int64_t size;
};

void PrintTo(const Place& place, std::ostream* os) { *os << place.name; }
void PrintTo(const SizeCase& size, std::ostream* os) { *os << size.size << " bytes"; }

class PassWriterTest : public ::testing::TestWithParam<std::tuple<Place, SizeCase>> {};

// Sizes at and below the smallest mapped, one whose last block lies past its
// end, and one longer than a step of the page lookup; on tmpfs and on the
// disk. Only a file of tmpfs of the smallest mapped size or more is mapped,
// and every one holds the last pass's blocks.
TEST_P(PassWriterTest, LandsTheBytesOfTheWrites) {
  const auto& [place, size] = GetParam();
  if (place.inMemory != OnTmpfs(place.base)) GTEST_SKIP() << place.base << " is not where this case needs it";
  TempDir dir(place.base);
  WriteFile(dir / "f.bin", std::string(static_cast<std::size_t>(size.size), '\0'));
  HostFileSystem files(DriveMap({{'T', dir.path()}}));
  PassesOver passes(files, "f.bin", size.size);
  const MappedPassWriter* mapped = passes.Mapped();
  EXPECT_EQ(mapped != nullptr, place.inMemory && size.size >= MappedPassWriter::kSmallestMapped);
  const std::string expected = WritePasses(*passes.writer, size.size, 2);
  if (mapped != nullptr) {
    EXPECT_TRUE(mapped->mapped()) << "no page went missing, yet the mapping was given up";
  }
  passes.End();
  const std::string now = ReadFile(dir / "f.bin");
  ASSERT_EQ(now.size(), expected.size());
  EXPECT_TRUE(now == expected) << "the file does not hold the last pass's blocks";
}

INSTANTIATE_TEST_SUITE_P(
    Places, PassWriterTest,
    ::testing::Combine(::testing::Values(Place{"Tmpfs", "/dev/shm", true}, Place{"Disk", "/var/tmp", false}),
                       ::testing::Values(SizeCase{"JustBelow", MappedPassWriter::kSmallestMapped - 1},
                                         SizeCase{"Smallest", MappedPassWriter::kSmallestMapped},
                                         SizeCase{"TailPastTheEnd", kMiB + 100},
                                         SizeCase{"LongerThanALookup", MappedPassWriter::kLookupBytes + kMiB + 5})),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name; });

// A layer over the host's files sees every write of the passes, however
// large the file: the fault tables and the counting layers rely on it.
TEST(PassWriter, ALayerOverTheHostSeesEveryWrite) {
  TempDir dir("/dev/shm");
  const std::int64_t size = 2 * kMiB;
  WriteFile(dir / "f.bin", std::string(static_cast<std::size_t>(size), '\0'));
  testing::HookedFiles files(DriveMap({{'T', dir.path()}}));
  int writes = 0;
  files.on.TryWriteAt = [&](FileSystem& next, auto&&... args) {
    ++writes;
    return next.TryWriteAt(args...);
  };
  PassesOver passes(files, "f.bin", size);
  EXPECT_EQ(passes.Mapped(), nullptr);
  const std::string expected = WritePasses(*passes.writer, size, 1);
  passes.End();
  EXPECT_EQ(writes, size / kBlock);
  EXPECT_TRUE(ReadFile(dir / "f.bin") == expected);
}

// Another process truncates the file under the mapping: the next block is
// written by the layer, as a write() would have written it (the file grows
// again to hold it), and the process lives on.
TEST(PassWriter, AFileTruncatedUnderTheMappingIsWrittenOnByTheLayer) {
  TempDir dir("/dev/shm");
  const std::int64_t size = 4 * kMiB;
  WriteFile(dir / "f.bin", std::string(static_cast<std::size_t>(size), 'o'));
  HostFileSystem files(DriveMap({{'T', dir.path()}}));
  PassesOver passes(files, "f.bin", size);
  PassWriter* writer = passes.writer.get();
  const MappedPassWriter* mapped = passes.Mapped();
  ASSERT_NE(mapped, nullptr);
  const std::string first = BlockOf(1, 0);
  ASSERT_FALSE(writer->TryWriteAt(0, first.data(), first.size()));
  ASSERT_TRUE(mapped->mapped());

  ASSERT_EQ(::truncate((dir / "f.bin").c_str(), 0), 0);
  sigset_t maskBefore, maskAfter;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &maskBefore), 0);
  const std::string later = BlockOf(1, 2 * kMiB);
  EXPECT_FALSE(writer->TryWriteAt(2 * kMiB, later.data(), later.size()));
  EXPECT_FALSE(mapped->mapped());
  // The thread's signal mask is the one it had, SIGBUS not left blocked.
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &maskAfter), 0);
  for (int signo = 1; signo < SIGRTMIN; ++signo) {
    EXPECT_EQ(::sigismember(&maskAfter, signo), ::sigismember(&maskBefore, signo)) << "signal " << signo;
  }
  // Every write after it goes by the layer too.
  const std::string next = BlockOf(1, 2 * kMiB + kBlock);
  EXPECT_FALSE(writer->TryWriteAt(2 * kMiB + kBlock, next.data(), next.size()));
  passes.End();

  const std::string now = ReadFile(dir / "f.bin");
  ASSERT_EQ(static_cast<std::int64_t>(now.size()), 2 * kMiB + 2 * kBlock);
  EXPECT_EQ(now.find_first_not_of('\0'), static_cast<std::size_t>(2 * kMiB))
      << "only the blocks after the truncation";
  EXPECT_TRUE(now.substr(static_cast<std::size_t>(2 * kMiB)) == later + next);
}

// A sparse file on a full tmpfs: its holes cannot be given pages, and the
// write answers what the layer answers, the drive full.
TEST(PassWriter, AHoleOnAFullTmpfsIsReportedAsTheLayerReportsIt) {
  TmpfsMount tmpfs(4 * kMiB);
  if (!tmpfs.ok()) GTEST_SKIP() << tmpfs.why();
  const std::int64_t size = 2 * kMiB;
  const int fd = ::open((tmpfs / "f.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
  ASSERT_EQ(testing::FillUp(tmpfs.path()), ENOSPC);
  HostFileSystem files(DriveMap({{'T', tmpfs.path()}}));
  PassesOver passes(files, "f.bin", size);
  const MappedPassWriter* mapped = passes.Mapped();
  ASSERT_NE(mapped, nullptr);
  const std::string block = BlockOf(1, 0);
  EXPECT_EQ(passes.writer->TryWriteAt(0, block.data(), block.size()), SystemError(ENOSPC));
  EXPECT_FALSE(mapped->mapped());
  passes.End();
}

// Files of tmpfs written side by side, each through its own mapping, one of
// them truncated under it: the thread of the other one goes on unharmed.
TEST(PassWriter, WritersSideBySideKeepTheirOwnFaults) {
  TempDir dir("/dev/shm");
  const std::int64_t size = 2 * kMiB;
  HostFileSystem files(DriveMap({{'T', dir.path()}}));
  std::vector<std::string> expected(2), names{"a.bin", "b.bin"};
  bool stillMapped[2] = {};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < 2; ++i) {
    WriteFile(dir / names[i], std::string(static_cast<std::size_t>(size), '\0'));
    threads.emplace_back([&, i] {
      PassesOver passes(files, names[i], size);
      if (i == 1) {
        const std::string block = BlockOf(1, 0);
        static_cast<void>(passes.writer->TryWriteAt(0, block.data(), block.size()));
        static_cast<void>(::truncate((dir / names[i]).c_str(), 0));
      }
      expected[i] = WritePasses(*passes.writer, size, 3);
      const MappedPassWriter* mapped = passes.Mapped();
      stillMapped[i] = mapped != nullptr && mapped->mapped();
      passes.End();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(stillMapped[0]);
  EXPECT_FALSE(stillMapped[1]);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(ReadFile(dir / names[i]) == expected[i]) << names[i];
}

void ExitingHandler(int) { ::_exit(7); }

// How a child process running body ends (its wait status); before body, the
// child installs the copy's handler by copying once, when asked to.
int EndOf(bool copyFirst, const std::function<void()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (copyFirst) {
      char from[128] = {1}, to[128];
      if (!CopyIntoMapping(to, from, sizeof from)) ::_exit(3);
    }
    body();
    ::_exit(99);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return status;
}

// Once the copy's handler is in place, a bus error of other code ends the
// process as it did before: by the default action (or the sanitizer's
// report, under a sanitizer), or through the handler that was there first.
TEST(MappedCopy, AnotherBusErrorEndsTheProcessAsBefore) {
  TempDir dir("/dev/shm");
  const auto storePastTheEnd = [&] {
    WriteFile(dir / "f.bin", std::string(8192, 'x'));
    const int fd = ::open((dir / "f.bin").c_str(), O_RDWR);
    auto* pages = static_cast<volatile char*>(::mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (pages == MAP_FAILED || ::ftruncate(fd, 0) != 0) ::_exit(4);
    pages[4096] = 1;  // beyond the end now
  };
  const auto sent = [] { ::raise(SIGBUS); };
  const auto handled = [] {
    std::signal(SIGBUS, ExitingHandler);
    ::raise(SIGBUS);
  };
  struct Case {
    const char* name;
    std::function<void()> body;
    bool byDefaultAction;
  };
  for (const Case& c : {Case{"store past the end", storePastTheEnd, true}, Case{"sent", sent, true},
                        Case{"a handler first", handled, false}}) {
    const int before = EndOf(false, c.body);
    EXPECT_EQ(EndOf(true, c.body), before) << c.name;
    if (c.byDefaultAction && !testing::kSanitized) {
      EXPECT_TRUE(WIFSIGNALED(before) && WTERMSIG(before) == SIGBUS) << c.name << ": status " << before;
    }
  }
  EXPECT_EQ(EndOf(true, handled), 7 << 8);
}

}  // namespace
}  // namespace kw
