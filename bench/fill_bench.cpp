// The byte source: one 32768-byte block fill on each vector path this CPU
// runs, and a 1 MiB fill on the widest one; bytes per second.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/block_fill.h"
#include "engine/byte_source.h"

namespace {

using Isa = kw::ByteSource::Isa;

// Each iteration fills one block of kw::kBlockSize bytes from a source set to this vector path and
// seeded with a fixed value, so every path starts from the same state.
void BM_FillBlock(benchmark::State& state, Isa isa) {
  kw::ByteSource source;
  source.UseIsa(isa);
  source.Seed(12'345);
  const auto block = std::make_unique<kw::Block>();
  for (auto _ : state) {
    kw::FillBlock(source, *block);
    benchmark::DoNotOptimize(block->bytes.data());
    // ClobberMemory makes the block's writes count as observed, so the compiler cannot drop the
    // fill as dead stores.
    benchmark::ClobberMemory();
  }
  // Bytes are counted as iterations times kBlockSize, so the report reads as bytes per second of
  // block fills.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kw::kBlockSize));
}

void BM_Fill1MiB(benchmark::State& state, Isa isa) {
  // 1u << 20 is 1,048,576 bytes.
  constexpr std::size_t kSize = 1u << 20;
  kw::ByteSource source;
  source.UseIsa(isa);
  source.Seed(12'345);
  std::vector<std::uint8_t> bytes(kSize);
  for (auto _ : state) {
    source.Fill(bytes.data(), kSize);
    benchmark::DoNotOptimize(bytes.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kSize));
}

}  // namespace

int main(int argc, char** argv) {
  // Only the paths Supported reports for this CPU are registered, so an unsupported path is never
  // run.
  for (Isa isa : {Isa::kGeneric, Isa::kSse2, Isa::kAvx2, Isa::kAvx512}) {
    if (!kw::ByteSource::Supported(isa)) continue;
    const std::string name(kw::ByteSource::IsaName(isa));
    benchmark::RegisterBenchmark(("FillBlock/" + name).c_str(), BM_FillBlock, isa);
  }
  // The large fill runs once, on the path BestIsa picks, and its name carries that path's name.
  const Isa best = kw::ByteSource::BestIsa();
  benchmark::RegisterBenchmark(("Fill1MiB/" + std::string(kw::ByteSource::IsaName(best))).c_str(), BM_Fill1MiB, best);
  benchmark::Initialize(&argc, argv);
  // An argument the library does not know ends the program with status 1 before anything runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
