// What the overwrite's two extent maps of a file cost (the file layer's
// FIEMAP calls before the first pass and after the last sync), on a file of
// one 32 KiB block on the disk: the size a 4 KiB file has after its first
// pass. Set beside the time one small file's overwrite takes, it is the share
// the calls add to a Wipe of many small files. The directory is the first
// argument after the benchmark's own options (default /var/tmp).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/not_reached.h"
#include "platform/host_file_system.h"

namespace {

std::string g_directory = "/var/tmp";

void BM_TwoExtentMapsOf32KiBFile(benchmark::State& state) {
  std::string dir = g_directory + "/kw-bench-XXXXXX";
  if (!::mkdtemp(dir.data())) {
    state.SkipWithError("cannot create a directory");
    return;
  }
  const std::string path = dir + "/f.bin";
  const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  const std::vector<char> block(32768, 'x');
  const bool written = fd >= 0 && ::pwrite(fd, block.data(), block.size(), 0) == 32768 && ::fdatasync(fd) == 0;
  kw::HostFileSystem files;
  if (!written || !files.FileExtents(fd)) {
    state.SkipWithError("no extent map of a file here");
  } else {
    for (auto _ : state) {
      const auto before = files.FileExtents(fd);
      const auto after = files.FileExtents(fd);
      benchmark::DoNotOptimize(kw::OldBytesNotReached(4096, *before, *after));
    }
    state.SetItemsProcessed(state.iterations());
  }
  if (fd >= 0) ::close(fd);
  ::unlink(path.c_str());
  ::rmdir(dir.c_str());
}
BENCHMARK(BM_TwoExtentMapsOf32KiBFile)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) g_directory = argv[1];
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
