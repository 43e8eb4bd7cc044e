// The cost of one overwrite of a small file beyond its passes' writes: the
// 9-pass overwrite (Multiplier 2) of one 32 KiB file (one block) on tmpfs,
// where a sync costs next to nothing, through the real file layer. Beside it
// the same nine block fills, writes and syncs done directly on an open
// descriptor, which is what the passes need at the least.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "engine/block_fill.h"
#include "engine/byte_source.h"
#include "engine/wipe1.h"
#include "platform/clock.h"
#include "platform/drive_map.h"
#include "platform/file_system.h"
#include "platform/host_file_system.h"
#include "quiet_ui.h"

namespace {

using kw::bench::QuietUi;

struct ShmFile {
  ShmFile() {
    if (!::mkdtemp(dir)) return;
    host = std::string(dir) + "/f.bin";
    const int fd = ::open(host.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const bool sized = ::ftruncate(fd, static_cast<off_t>(kw::kBlockSize)) == 0;
    ::close(fd);
    ok = sized;
  }
  ~ShmFile() {
    if (!host.empty()) ::unlink(host.c_str());
    ::rmdir(dir);
  }
  char dir[32] = "/dev/shm/kw-bench-XXXXXX";
  std::string host;
  bool ok = false;
};

void BM_Overwrite32KiBFile(benchmark::State& state) {
  ShmFile file;
  if (!file.ok) {
    state.SkipWithError("no /dev/shm");
    return;
  }
  kw::HostFileSystem files(kw::DriveMap({{'C', file.dir}}));
  QuietUi ui;
  kw::SystemClock clock;
  kw::ByteSource source;
  kw::Twipe wipe(files, ui, clock, source);
  wipe.FileName = "C:\\f.bin";
  wipe.Multiplier = 2;
  wipe.ShowBusy = true;
  for (auto _ : state) wipe.Execute();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Overwrite32KiBFile)->Unit(benchmark::kMicrosecond);

void BM_NinePassesOnOpenFile(benchmark::State& state) {
  ShmFile file;
  const int fd = file.ok ? ::open(file.host.c_str(), O_RDWR | O_CLOEXEC) : -1;
  if (fd < 0) {
    state.SkipWithError("no /dev/shm");
    return;
  }
  kw::ByteSource source;
  const auto block = std::make_unique<kw::Block>();
  for (auto _ : state) {
    for (int pass = 0; pass < 9; ++pass) {
      kw::FillBlock(source, *block);
      if (::pwrite(fd, block->data(), kw::kBlockSize, 0) != static_cast<ssize_t>(kw::kBlockSize) ||
          ::fdatasync(fd) != 0)
        state.SkipWithError("write failed");
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NinePassesOnOpenFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
