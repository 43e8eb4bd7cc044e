#pragma once
// The pseudo-random byte source shared by the whole process: every byte it
// gives lies in 1 to 240, each value equally likely.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kw {

class ByteSource {
 public:
  // The vector code the source runs on; all of them give the same bytes.
  enum class Isa { kGeneric, kSse2, kAvx2, kAvx512 };

  ByteSource();

  // The one source of the process.
  static ByteSource& Process();

  // Restarts the stream; equal seeds give equal streams.
  void Seed(std::uint32_t seed);

  // Sets size bytes, first to last, each to the next byte of the stream.
  void Fill(std::uint8_t* out, std::size_t size);

  // The widest code this CPU runs; the source starts on it.
  static Isa BestIsa();
  // For benchmarks and tests: run on isa (it must be supported by this CPU).
  void UseIsa(Isa isa);
  Isa isa() const { return isa_; }
  static std::string_view IsaName(Isa isa);
  static bool Supported(Isa isa);

 private:
  // Defined in byte_source.cpp.
  struct State;
  alignas(64) unsigned char state_[384];
  Isa isa_;
};

}  // namespace kw
