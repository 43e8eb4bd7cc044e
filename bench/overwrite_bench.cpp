// A 9-pass overwrite (Multiplier 2) of a 256 MiB file on tmpfs, through the
// real file layer: the bytes written per second, all passes counted.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "engine/wipe1.h"
#include "platform/clock.h"
#include "platform/drive_map.h"
#include "platform/file_system.h"
#include "platform/host_file_system.h"
#include "quiet_ui.h"

namespace {

using kw::bench::QuietUi;

void BM_Overwrite9Passes(benchmark::State& state) {
  // The argument is in MiB: 256 << 20 gives 268,435,456 bytes.
  const std::int64_t size = state.range(0) << 20;
  // mkdtemp rewrites the XXXXXX in place, so the name must be a writable array.
  char dir[] = "/dev/shm/kw-bench-XXXXXX";
  if (!::mkdtemp(dir)) {
    state.SkipWithError("no /dev/shm");
    return;
  }
  // Drive C maps to the new directory, so the program path C:\f.bin names the file made below.
  kw::HostFileSystem files(kw::DriveMap({{'C', dir}}));
  const std::string host = std::string(dir) + "/f.bin";
  const int fd = ::open(host.c_str(), O_CREAT | O_WRONLY, 0644);
  ::ftruncate(fd, size);
  ::close(fd);

  QuietUi ui;
  kw::SystemClock clock;
  kw::ByteSource source;
  kw::Twipe wipe(files, ui, clock, source);
  wipe.FileName = "C:\\f.bin";
  wipe.Multiplier = 2;
  // Every iteration overwrites the same file again, at the size ftruncate gave it.
  for (auto _ : state) wipe.Execute();
  // Bytes are iterations times size times the pass count Multiplier 2 gives, so every pass is
  // counted.
  state.SetBytesProcessed(state.iterations() * size * kw::Twipe::PassesFor(2));
  ::unlink(host.c_str());
  ::rmdir(dir);
}
// Real time is used so that time spent waiting on the writes counts, not this thread's CPU time
// alone.
BENCHMARK(BM_Overwrite9Passes)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
