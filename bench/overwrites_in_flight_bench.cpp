// How many files under way at once help: the Wipe walk's 9-pass overwrite
// (Multiplier 2) of many 4 KiB files through the real file layer, handed to
// OverwritesInFlight with at most N files under way (N = 1 is the files one
// after the other on the threads of the component), beside the walk that
// runs each overwrite itself. On the disk (a directory under /tmp; where
// the syncs of several files can share the file system's commits) 250
// files, on tmpfs (/dev/shm; syncs cost nothing, the second core writes)
// 10,000, where N bounds the files kept in memory as well.
// The files are made again, 4 KiB each, before every round, outside the time.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/byte_source.h"
#include "engine/overwrites_in_flight.h"
#include "engine/stop_flag.h"
#include "engine/wipe1.h"
#include "platform/clock.h"
#include "platform/drive_map.h"
#include "platform/host_file_system.h"
#include "process/threads.h"
#include "quiet_ui.h"

namespace {

using kw::bench::QuietUi;

class SmallFiles {
 public:
  SmallFiles(const char* base, int count) : count_(count) {
    dir_ = std::string(base) + "/kw-inflight-XXXXXX";
    if (!::mkdtemp(dir_.data())) dir_.clear();
  }
  ~SmallFiles() {
    if (dir_.empty()) return;
    for (int i = 0; i < count_; ++i) ::unlink(Host(i).c_str());
    ::rmdir(dir_.c_str());
  }
  bool Make() {
    if (dir_.empty()) return false;
    const std::string bytes(4096, 'x');
    for (int i = 0; i < count_; ++i) {
      const int fd = ::open(Host(i).c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
      if (fd < 0) return false;
      const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
      ::close(fd);
      if (!ok) return false;
    }
    ::sync();
    return true;
  }
  const std::string& dir() const { return dir_; }
  static std::string Name(int i) { return "C:\\f" + std::to_string(i); }

 private:
  std::string Host(int i) const { return dir_ + "/f" + std::to_string(i); }
  std::string dir_;
  int count_;
};

// state.range(0): files under way at most; 0 for the walk that overwrites
// each file itself.
void OverwriteFiles(benchmark::State& state, const char* base, int count) {
  SmallFiles files(base, count);
  if (!files.Make()) {
    state.SkipWithError("cannot make the files");
    return;
  }
  kw::HostFileSystem host(kw::DriveMap({{'C', files.dir()}}));
  QuietUi ui;
  kw::SystemClock clock;
  kw::SystemThreads threads;
  kw::StopFlag stop;
  const auto inFlight = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    if (!files.Make()) state.SkipWithError("cannot make the files");
    state.ResumeTiming();
    kw::ByteSource source;  // one file at a time; the files under way each draw from their own
    kw::Twipe wipe(host, ui, clock, source, &stop);
    wipe.Multiplier = 2;
    wipe.ShowBusy = true;
    if (inFlight == 0) {
      for (int i = count; i-- > 0;) {
        wipe.FileName = SmallFiles::Name(i);
        wipe.Execute();
      }
      continue;
    }
    const auto limits = kw::OverwritesInFlight::DefaultLimits(threads.Cores());
    kw::OverwritesInFlight overwrites(threads, stop, source, {limits.bytes, inFlight, inFlight});
    for (int i = count; i-- > 0;) {
      wipe.FileName = SmallFiles::Name(i);
      if (auto overwrite = wipe.Prepare()) overwrites.Hand(std::move(overwrite));
    }
    benchmark::DoNotOptimize(overwrites.Finish());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_Disk250Files(benchmark::State& state) { OverwriteFiles(state, "/tmp", 250); }
void BM_Tmpfs10000Files(benchmark::State& state) { OverwriteFiles(state, "/dev/shm", 10000); }

BENCHMARK(BM_Disk250Files)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Arg(32)
    ->Arg(64)
    ->Arg(128)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Tmpfs10000Files)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Arg(5)
    ->Arg(6)
    ->Arg(8)
    ->Arg(16)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
