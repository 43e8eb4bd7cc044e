#include "engine/byte_source.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kw {

namespace {

constexpr unsigned kHalfLanes = 8;
constexpr unsigned kShortLag = 24;
constexpr unsigned kEntryBytes = 64;

std::uint64_t SplitMix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// The entries a kernel works on: the two halves of the ring, the ring index
// of the first entry to generate, the index to stop before, and how far away
// (in entries) each entry's partner x[n-24] lies.
struct Run {
  std::uint64_t* low;   // lanes 0-7 of entry 0
  std::uint64_t* high;  // lanes 8-15 of entry 0
  unsigned index;
  unsigned stop;
  int partner;
};

// Where a kernel stopped: the next ring index, and which bytes of the last
// two entries it wrote (bit i: byte i) came from rejected draws, the one
// before the last first; it stops after the first entry (or pair of entries)
// with one.
struct Done {
  unsigned index;
  std::uint64_t rejected[2];
};

// Every kernel writes the bytes of entries [run.index, run.stop), at most
// count of them, to out, 64 each. (run is a copy: the stores through out
// cannot touch it, so it stays in registers.)
using Kernel = Done (*)(Run run, std::uint8_t* out, std::size_t count);

Done RunGeneric(Run run, std::uint8_t* out, std::size_t count) {
  const unsigned stop = static_cast<unsigned>(std::min<std::size_t>(run.stop, run.index + count));
  for (; run.index < stop; ++run.index, out += kEntryBytes) {
    std::uint64_t* low = run.low + kHalfLanes * run.index;
    std::uint64_t* high = run.high + kHalfLanes * run.index;
    const std::ptrdiff_t partner = static_cast<std::ptrdiff_t>(kHalfLanes) * run.partner;
    for (unsigned lane = 0; lane < kHalfLanes; ++lane) {
      low[lane] += low[partner + lane];
      high[lane] += high[partner + lane];
    }
    // Piece by piece: 8 draws of the low half, then 8 of the high half.
    std::uint8_t* byte = out;
    for (unsigned piece = 0; piece < 4; ++piece) {
      for (const std::uint64_t* lanes : {low + 2 * piece, high + 2 * piece}) {
        for (unsigned lane = 0; lane < 2; ++lane) {
          for (unsigned shift = 0; shift < 64; shift += 16) {
            *byte++ = ByteSource::ByteOfDraw(static_cast<std::uint32_t>(lanes[lane] >> shift) & 0xFFFFu);
          }
        }
      }
    }
    std::uint64_t rejected = 0;
    for (unsigned i = 0; i < kEntryBytes; ++i) rejected |= static_cast<std::uint64_t>(out[i] == 0) << i;
    if (rejected != 0) return {run.index + 1, {0, rejected}};
  }
  return {run.index, {0, 0}};
}

#if defined(__x86_64__)

// The vector kernels ask for the line of out this far ahead: a 32 KiB block
// does not stay in the first-level cache beside the ring, and stores that miss
// it one line at a time would hold the loop up.
constexpr unsigned kPrefetchAhead = 512;

// The vector kernels work on whole 16-byte chunks of two lanes. For one chunk
// a of the low half and the chunk b of the high half in the same place, the
// piece of bytes is the saturating pack of the high halves of a * 240 and
// b * 240 (each below 240), plus 1; packing a & 0x0FFF and b & 0x0FFF the same
// way gives a zero byte exactly where a draw is rejected.

// SSE2 is part of x86-64: this runs on every CPU of the default build.
Done RunSse2(Run run, std::uint8_t* out, std::size_t count) {
  const __m128i mul = _mm_set1_epi16(240);
  const __m128i low12 = _mm_set1_epi16(static_cast<short>(ByteSource::kRejectBits));
  const __m128i one = _mm_set1_epi8(1);
  const __m128i zero = _mm_setzero_si128();
  const unsigned stop = static_cast<unsigned>(std::min<std::size_t>(run.stop, run.index + count));
  const std::ptrdiff_t partner = 4 * static_cast<std::ptrdiff_t>(run.partner);
  auto* low = reinterpret_cast<__m128i*>(run.low + kHalfLanes * run.index);
  auto* high = reinterpret_cast<__m128i*>(run.high + kHalfLanes * run.index);
  for (; run.index < stop; ++run.index, out += kEntryBytes, low += 4, high += 4) {
    _mm_prefetch(reinterpret_cast<const char*>(out) + kPrefetchAhead, _MM_HINT_T0);
    __m128i least = _mm_set1_epi8(-1);
    for (unsigned k = 0; k < 4; ++k) {
      const __m128i a = _mm_add_epi64(_mm_load_si128(low + k), _mm_load_si128(low + partner + k));
      const __m128i b = _mm_add_epi64(_mm_load_si128(high + k), _mm_load_si128(high + partner + k));
      _mm_store_si128(low + k, a);
      _mm_store_si128(high + k, b);
      const __m128i bytes = _mm_packus_epi16(_mm_mulhi_epu16(a, mul), _mm_mulhi_epu16(b, mul));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + k, _mm_add_epi8(bytes, one));
      least = _mm_min_epu8(least, _mm_packus_epi16(_mm_and_si128(a, low12), _mm_and_si128(b, low12)));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(least, zero)) != 0) {
      std::uint64_t rejected = 0;
      for (unsigned k = 0; k < 4; ++k) {
        const __m128i test = _mm_packus_epi16(_mm_and_si128(_mm_load_si128(low + k), low12),
                                              _mm_and_si128(_mm_load_si128(high + k), low12));
        const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(test, zero)));
        rejected |= static_cast<std::uint64_t>(bits) << (16 * k);
      }
      return {run.index + 1, {0, rejected}};
    }
  }
  return {run.index, {0, 0}};
}

// In 256 bits the pack works on each 128-bit half apart, which is exactly the
// order of the pieces.
__attribute__((target("avx2"))) Done RunAvx2(Run run, std::uint8_t* out, std::size_t count) {
  const __m256i mul = _mm256_set1_epi16(240);
  const __m256i low12 = _mm256_set1_epi16(static_cast<short>(ByteSource::kRejectBits));
  const __m256i one = _mm256_set1_epi8(1);
  const __m256i zero = _mm256_setzero_si256();
  const unsigned stop = static_cast<unsigned>(std::min<std::size_t>(run.stop, run.index + count));
  const std::ptrdiff_t partner = 2 * static_cast<std::ptrdiff_t>(run.partner);
  auto* low = reinterpret_cast<__m256i*>(run.low + kHalfLanes * run.index);
  auto* high = reinterpret_cast<__m256i*>(run.high + kHalfLanes * run.index);
  for (; run.index < stop; ++run.index, out += kEntryBytes, low += 2, high += 2) {
    _mm_prefetch(reinterpret_cast<const char*>(out) + kPrefetchAhead, _MM_HINT_T0);
    __m256i least = _mm256_set1_epi8(-1);
    for (unsigned k = 0; k < 2; ++k) {
      const __m256i a = _mm256_add_epi64(_mm256_load_si256(low + k), _mm256_load_si256(low + partner + k));
      const __m256i b = _mm256_add_epi64(_mm256_load_si256(high + k), _mm256_load_si256(high + partner + k));
      _mm256_store_si256(low + k, a);
      _mm256_store_si256(high + k, b);
      const __m256i bytes = _mm256_packus_epi16(_mm256_mulhi_epu16(a, mul), _mm256_mulhi_epu16(b, mul));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out) + k, _mm256_add_epi8(bytes, one));
      least = _mm256_min_epu8(least, _mm256_packus_epi16(_mm256_and_si256(a, low12), _mm256_and_si256(b, low12)));
    }
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(least, zero)) != 0) {
      std::uint64_t rejected = 0;
      for (unsigned k = 0; k < 2; ++k) {
        const __m256i test = _mm256_packus_epi16(_mm256_and_si256(_mm256_load_si256(low + k), low12),
                                                 _mm256_and_si256(_mm256_load_si256(high + k), low12));
        const auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(test, zero)));
        rejected |= static_cast<std::uint64_t>(bits) << (32 * k);
      }
      return {run.index + 1, {0, rejected}};
    }
  }
  return {run.index, {0, 0}};
}

// One entry is one register per half; two entries a turn.
#define KW_AVX512 __attribute__((target("avx512f,avx512bw"), always_inline)) inline

// Writes the next entry's bytes to out; sets its rejected draws, one bit a
// word of each half.
KW_AVX512 void Avx512Entry(std::uint64_t* low, std::uint64_t* high, std::ptrdiff_t partner, std::uint8_t* out,
                           __mmask32& lowRejected, __mmask32& highRejected) {
  const __m512i mul = _mm512_set1_epi16(240);
  const __m512i low12 = _mm512_set1_epi16(static_cast<short>(ByteSource::kRejectBits));
  const __m512i a = _mm512_add_epi64(_mm512_load_si512(low), _mm512_load_si512(low + partner));
  const __m512i b = _mm512_add_epi64(_mm512_load_si512(high), _mm512_load_si512(high + partner));
  _mm512_store_si512(low, a);
  _mm512_store_si512(high, b);
  const __m512i bytes = _mm512_packus_epi16(_mm512_mulhi_epu16(a, mul), _mm512_mulhi_epu16(b, mul));
  _mm512_storeu_si512(out, _mm512_add_epi8(bytes, _mm512_set1_epi8(1)));
  lowRejected = _mm512_testn_epi16_mask(a, low12);
  highRejected = _mm512_testn_epi16_mask(b, low12);
}

// The bytes of an entry that came from rejected draws: the low half's words
// 8k..8k+7 give bytes 16k..16k+7, the high half's the next 8.
KW_AVX512 std::uint64_t Avx512ByteMask(__mmask32 lowRejected, __mmask32 highRejected) {
  const __m512i marks = _mm512_packs_epi16(_mm512_movm_epi16(lowRejected), _mm512_movm_epi16(highRejected));
  return _cvtmask64_u64(_mm512_movepi8_mask(marks));
}

#undef KW_AVX512

__attribute__((target("avx512f,avx512bw"))) Done RunAvx512(Run run, std::uint8_t* out, std::size_t count) {
  const unsigned stop = static_cast<unsigned>(std::min<std::size_t>(run.stop, run.index + count));
  const std::ptrdiff_t partner = static_cast<std::ptrdiff_t>(kHalfLanes) * run.partner;
  std::uint64_t* low = run.low + kHalfLanes * run.index;
  std::uint64_t* high = run.high + kHalfLanes * run.index;
  for (; run.index + 2 <= stop;
       run.index += 2, out += 2 * kEntryBytes, low += 2 * kHalfLanes, high += 2 * kHalfLanes) {
    _mm_prefetch(reinterpret_cast<const char*>(out) + kPrefetchAhead, _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(out) + kPrefetchAhead + kEntryBytes, _MM_HINT_T0);
    __mmask32 low0, high0, low1, high1;
    Avx512Entry(low, high, partner, out, low0, high0);
    Avx512Entry(low + kHalfLanes, high + kHalfLanes, partner, out + kEntryBytes, low1, high1);
    if (!_kortestz_mask32_u8(_kor_mask32(low0, high0), _kor_mask32(low1, high1))) {
      return {run.index + 2, {Avx512ByteMask(low0, high0), Avx512ByteMask(low1, high1)}};
    }
  }
  if (run.index < stop) {
    __mmask32 low0, high0;
    Avx512Entry(low, high, partner, out, low0, high0);
    return {run.index + 1, {0, Avx512ByteMask(low0, high0)}};
  }
  return {run.index, {0, 0}};
}

#endif  // __x86_64__

}  // namespace

ByteSource::ByteSource() : ByteSource(0) {}

ByteSource::ByteSource(std::uint32_t seed) : isa_(BestIsa()) { Seed(seed); }

void ByteSource::Seed(std::uint32_t seed) {
  std::uint64_t state = seed;
  for (unsigned n = 0; n < kLongLag; ++n) {
    for (unsigned lane = 0; lane < 2 * kHalfLanes; ++lane) {
      ring_[lane / kHalfLanes][n][lane % kHalfLanes] = SplitMix64(state);
    }
  }
  for (auto& half : ring_) {
    for (auto& lane : half[0]) lane |= 1;
  }
  spareState_ = state;
  spareDraws_ = 0;
  spareLeft_ = 0;
  next_ = 0;
  pendingBegin_ = kEntryBytes;
}

std::uint8_t ByteSource::SpareByte() {
  for (;;) {
    if (spareLeft_ == 0) {
      spareDraws_ = SplitMix64(spareState_);
      spareLeft_ = 4;
    }
    const auto draw = static_cast<std::uint32_t>(spareDraws_ & 0xFFFFu);
    spareDraws_ >>= 16;
    --spareLeft_;
    const std::uint8_t byte = ByteOfDraw(draw);
    if (byte != 0) return byte;
  }
}

void ByteSource::Generate(std::uint8_t* out, std::size_t entries) {
  Kernel kernel = RunGeneric;
#if defined(__x86_64__)
  switch (isa_) {
    case Isa::kGeneric:
      break;
    case Isa::kSse2:
      kernel = RunSse2;
      break;
    case Isa::kAvx2:
      kernel = RunAvx2;
      break;
    case Isa::kAvx512:
      kernel = RunAvx512;
      break;
  }
#endif
  while (entries != 0) {
    if (next_ == kLongLag) next_ = 0;
    // ring_[.][next_] holds x[n-55]; x[n-24] is 31 entries on, cyclically.
    Run run{ring_[0][0], ring_[1][0], next_, kLongLag, -static_cast<int>(kShortLag)};
    if (next_ < kShortLag) {
      run.stop = kShortLag;
      run.partner = static_cast<int>(kLongLag - kShortLag);
    }
    const Done done = kernel(run, out, entries);
    entries -= done.index - next_;
    out += kEntryBytes * (done.index - next_);
    next_ = done.index;
    // The last entries written had rejected draws: their bytes come from the
    // spare draws, first to last.
    for (unsigned last = 0; last < 2; ++last) {
      std::uint8_t* entry = out - kEntryBytes * (2 - last);
      for (std::uint64_t rejected = done.rejected[last]; rejected != 0; rejected &= rejected - 1) {
        entry[std::countr_zero(rejected)] = SpareByte();
      }
    }
  }
}

void ByteSource::Fill(std::uint8_t* out, std::size_t size) {
  const std::size_t held = std::min<std::size_t>(size, kEntryBytes - pendingBegin_);
  if (held != 0) std::memcpy(out, pending_ + pendingBegin_, held);
  pendingBegin_ += static_cast<unsigned>(held);
  out += held;
  size -= held;
  const std::size_t whole = size / kEntryBytes;
  Generate(out, whole);
  out += whole * kEntryBytes;
  size -= whole * kEntryBytes;
  if (size != 0) {
    // The rest of the last entry waits for the next call.
    Generate(pending_, 1);
    std::memcpy(out, pending_, size);
    pendingBegin_ = static_cast<unsigned>(size);
  }
}

ByteSource::Isa ByteSource::BestIsa() {
  for (Isa isa : {Isa::kAvx512, Isa::kAvx2, Isa::kSse2}) {
    if (Supported(isa)) return isa;
  }
  return Isa::kGeneric;
}

bool ByteSource::Supported(Isa isa) {
  switch (isa) {
    case Isa::kGeneric:
      return true;
#if defined(__x86_64__)
    case Isa::kSse2:
      return true;
    case Isa::kAvx2:
      return __builtin_cpu_supports("avx2");
    case Isa::kAvx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
    default:
      return false;
#endif
  }
  return false;
}

void ByteSource::UseIsa(Isa isa) {
  if (Supported(isa)) isa_ = isa;
}

std::string_view ByteSource::IsaName(Isa isa) {
  switch (isa) {
    case Isa::kGeneric:
      return "generic";
    case Isa::kSse2:
      return "sse2";
    case Isa::kAvx2:
      return "avx2";
    case Isa::kAvx512:
      return "avx512";
  }
  return "unknown";
}

}  // namespace kw
