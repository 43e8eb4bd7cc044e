#pragma once
// A pseudo-random byte source: every byte it gives lies in 1 to 240, each
// value equally likely. Not shared: whoever writes is handed one of its own
// for the run, so that writers at work side by side never share a stream.
//
// The stream, the same on every CPU and for every vector width:
//  - 16 lanes, each an additive lagged Fibonacci generator modulo 2^64,
//    x[n] = x[n-55] + x[n-24]. Seed(s) starts a splitmix64 sequence at s; its
//    first 880 values set x[0..54] of the lanes (entry by entry, lanes 0 to
//    15 within an entry), then the lowest bit of each lane's x[0] is set so
//    that every lane runs its full period. The values after those 880 are the
//    spare draws (below).
//  - Entry n (n = 55, 56, ...) is x[n] of the 16 lanes; each lane value holds
//    four 16-bit draws (bits 0-15 first). The entry gives 64 bytes of the
//    stream in four pieces of 16: piece k from the 8 draws of lanes 2k and
//    2k+1, then the 8 draws of lanes 8+2k and 9+2k.
//  - A draw d whose low 12 bits are all zero (16 of the 65536 values) is
//    rejected; any other gives the byte (d * 240 >> 16) + 1. Each value of 1
//    to 240 comes from exactly 273 of the 65520 accepted draws, so the bytes
//    are exactly uniform. The byte of a rejected draw is the next accepted
//    spare draw: the 16-bit draws of the spare splitmix64 values in order
//    (bits 0-15 first), rejected and reduced the same way. About one byte in
//    4096 needs one, and every byte keeps its place: entry n gives bytes
//    64(n-55) to 64(n-55)+63 of the stream.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kw {

class ByteSource {
 public:
  // The vector code the source runs on; all of them give the same bytes.
  enum class Isa { kGeneric, kSse2, kAvx2, kAvx512 };

  // A draw is rejected when these bits of it are all zero.
  static constexpr std::uint32_t kRejectBits = 0x0FFF;
  // The byte of one 16-bit draw, or 0 when the draw is rejected. (Of the
  // 274 draws that some values would get from d * 240 >> 16 alone, exactly
  // one has its low 12 bits zero.)
  static constexpr std::uint8_t ByteOfDraw(std::uint32_t draw) {
    return (draw & kRejectBits) == 0 ? 0 : static_cast<std::uint8_t>(((draw * 240) >> 16) + 1);
  }

  // Starts on BestIsa() with the stream of seed 0.
  ByteSource();
  // The same with the stream of seed: what a source made for one run needs,
  // without filling its state twice.
  explicit ByteSource(std::uint32_t seed);

  // Restarts the stream; equal seeds give equal streams.
  void Seed(std::uint32_t seed);

  // Sets size bytes, first to last, each to the next byte of the stream.
  void Fill(std::uint8_t* out, std::size_t size);

  // The widest code this CPU runs; the source starts on it.
  static Isa BestIsa();
  // For benchmarks and tests: run on isa (it must be supported by this CPU;
  // a request for an unsupported one leaves the current code in place). The
  // stream goes on where it was.
  void UseIsa(Isa isa);
  Isa isa() const { return isa_; }
  static std::string_view IsaName(Isa isa);
  static bool Supported(Isa isa);

 private:
  static constexpr unsigned kLongLag = 55;
  static constexpr unsigned kEntryBytes = 64;  // candidates per entry

  // Writes the bytes of the next entries to out, 64 each.
  void Generate(std::uint8_t* out, std::size_t entries);
  // The next accepted spare draw's byte.
  std::uint8_t SpareByte();

  // The last 55 entries: lanes 0-7 in ring_[0], lanes 8-15 in ring_[1] (two
  // halves, so that the partner of an entry never lies 4 KiB after the one
  // just stored). ring_[h][next_] is the oldest entry, the next to be
  // replaced; the following ones (cyclically) are younger.
  alignas(64) std::uint64_t ring_[2][kLongLag][8];
  // The bytes of the last entry; those from pendingBegin_ on are still to come.
  alignas(64) std::uint8_t pending_[kEntryBytes];
  std::uint64_t spareState_ = 0;
  std::uint64_t spareDraws_ = 0;  // the unused draws of the last spare value
  unsigned spareLeft_ = 0;        // how many there are
  unsigned next_ = 0;
  unsigned pendingBegin_ = kEntryBytes;
  Isa isa_;
};

}  // namespace kw
