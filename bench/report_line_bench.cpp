// What the report costs for each file: one file's line built (salted digest,
// times, JSON) and written to a report on tmpfs, as the command-line wipe
// writes it when a file ends; and the same line built without the write.
//
//   report_line_bench [--benchmark_filter=...]      (the report in /dev/shm)

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "startup/wipe_report.h"

namespace {

// Takes the lines and drops them: what building a line costs alone.
class Dropped final : public kw::ReportSink {
 public:
  std::error_code WriteLine(const std::string& line) override {
    benchmark::DoNotOptimize(line.data());
    return {};
  }
};

kw::FileRecord Record(int i) {
  kw::FileRecord file;
  file.path = "/dev/shm/kw-bench/set/f" + std::to_string(100000 + i) + ".bin";
  file.fileSystem = "tmpfs";
  file.end = kw::ArgumentEnd::kDone;
  file.overwrite.size = 4096;
  file.overwrite.passes = 9;
  file.overwrite.passesDone = 9;
  file.overwrite.bytesWritten = 9 * 4096;
  file.overwrite.startedMs = 1'797'465'600'000 + i;
  file.overwrite.endedMs = 1'797'465'600'003 + i;
  return file;
}

void Lines(benchmark::State& state, kw::ReportSink& sink) {
  kw::WipeReport report(sink, kw::RandomSalt(), false);
  const kw::FileRecord file = Record(0);
  for (auto _ : state) report.File(file);
  state.SetItemsProcessed(state.iterations());
}

void BuiltOnly(benchmark::State& state) {
  Dropped sink;
  Lines(state, sink);
}

void BuiltAndWritten(benchmark::State& state) {
  const std::string path = "/dev/shm/kw-report-line-bench-" + std::to_string(::getpid()) + ".jsonl";
  {
    kw::HostReportFile sink(path);
    if (sink.error()) {
      state.SkipWithError("cannot create the report in /dev/shm");
      return;
    }
    Lines(state, sink);
  }
  ::unlink(path.c_str());
}

BENCHMARK(BuiltOnly);
BENCHMARK(BuiltAndWritten);
BENCHMARK(BuiltAndWritten)->Threads(4);

}  // namespace

BENCHMARK_MAIN();
