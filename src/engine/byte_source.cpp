#include "engine/byte_source.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kw {

namespace {

constexpr unsigned kLanes = 16;
constexpr unsigned kLongLag = 55;
constexpr unsigned kShortLag = 24;
constexpr unsigned kEntryBytes = 64;

std::uint64_t SplitMix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// Removes the candidates at the set bits of rejected (bit i: byte i) from
// the entry's 64 bytes at out, keeping the order of the others; returns the
// end of the bytes kept. rejected is not 0.
std::uint8_t* Compact(std::uint8_t* out, std::uint64_t rejected) {
  unsigned at = static_cast<unsigned>(__builtin_ctzll(rejected));
  std::uint8_t* kept = out + at;
  for (;;) {
    rejected &= rejected - 1;
    const unsigned from = at + 1;
    at = rejected != 0 ? static_cast<unsigned>(__builtin_ctzll(rejected)) : kEntryBytes;
    std::memmove(kept, out + from, at - from);
    kept += at - from;
    if (rejected == 0) return kept;
  }
}

// Every kernel below generates the entries at ring indices [*index, stop),
// each from its partner partner entries away, while 64 candidate bytes still
// fit before end, and leaves the accepted bytes at out. *index is advanced.
using Kernel = std::uint8_t* (*)(std::uint64_t (*ring)[kLanes], unsigned* index, unsigned stop, int partner,
                                  std::uint8_t* out, std::uint8_t* end);

std::uint8_t* RunGeneric(std::uint64_t (*ring)[kLanes], unsigned* index, unsigned stop, int partner,
                         std::uint8_t* out, std::uint8_t* end) {
  unsigned i = *index;
  for (; i < stop && end - out >= static_cast<std::ptrdiff_t>(kEntryBytes); ++i) {
    std::uint64_t* entry = ring[i];
    const std::uint64_t* other = ring[static_cast<int>(i) + partner];
    for (unsigned lane = 0; lane < kLanes; ++lane) entry[lane] += other[lane];
    std::uint8_t* kept = out;
    for (unsigned j = 0; j < 32; ++j) {
      const unsigned shift = 16 * (j % 4);
      const std::uint8_t even = ByteSource::ByteOfDraw(static_cast<std::uint32_t>(entry[j / 4] >> shift) & 0xFFFFu);
      const std::uint8_t odd = ByteSource::ByteOfDraw(static_cast<std::uint32_t>(entry[8 + j / 4] >> shift) & 0xFFFFu);
      *kept = even;
      kept += even != 0;
      *kept = odd;
      kept += odd != 0;
    }
    out = kept;
  }
  *index = i;
  return out;
}

#if defined(__x86_64__)

// SSE2 is part of x86-64: this runs on every CPU of the default build.
// Per 16-bit word: the byte of an even candidate is the high half of d * 240
// (in the low byte of the word), the byte of an odd one the high half of
// d * (240 << 8) (in the high byte); a rejected draw has d & 0x0FFF == 0.
std::uint8_t* RunSse2(std::uint64_t (*ring)[kLanes], unsigned* index, unsigned stop, int partner,
                      std::uint8_t* out, std::uint8_t* end) {
  const __m128i mulEven = _mm_set1_epi16(240);
  const __m128i mulOdd = _mm_set1_epi16(static_cast<short>(240 << 8));
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00));
  const __m128i low12 = _mm_set1_epi16(static_cast<short>(ByteSource::kRejectBits));
  const __m128i one = _mm_set1_epi8(1);
  unsigned i = *index;
  for (; i < stop && end - out >= static_cast<std::ptrdiff_t>(kEntryBytes); ++i) {
    auto* entry = reinterpret_cast<__m128i*>(ring[i]);
    const auto* other = reinterpret_cast<const __m128i*>(ring[static_cast<int>(i) + partner]);
    __m128i least = _mm_set1_epi16(0x7FFF);
    __m128i a[4];
    __m128i b[4];
    for (unsigned k = 0; k < 4; ++k) {
      a[k] = _mm_add_epi64(_mm_load_si128(entry + k), _mm_load_si128(other + k));
      b[k] = _mm_add_epi64(_mm_load_si128(entry + 4 + k), _mm_load_si128(other + 4 + k));
      _mm_store_si128(entry + k, a[k]);
      _mm_store_si128(entry + 4 + k, b[k]);
      const __m128i even = _mm_mulhi_epu16(a[k], mulEven);
      const __m128i odd = _mm_and_si128(_mm_mulhi_epu16(b[k], mulOdd), high);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + k, _mm_add_epi8(_mm_or_si128(even, odd), one));
      least = _mm_min_epi16(least, _mm_min_epi16(_mm_and_si128(a[k], low12), _mm_and_si128(b[k], low12)));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(least, _mm_setzero_si128())) == 0) {
      out += kEntryBytes;
      continue;
    }
    std::uint64_t rejected = 0;
    for (unsigned k = 0; k < 4; ++k) {
      const unsigned evenBits = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(a[k], low12), _mm_setzero_si128())));
      const unsigned oddBits = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(b[k], low12), _mm_setzero_si128())));
      rejected |= static_cast<std::uint64_t>((evenBits & 0x5555u) | (oddBits & 0xAAAAu)) << (16 * k);
    }
    out = Compact(out, rejected);
  }
  *index = i;
  return out;
}

#endif  // __x86_64__

}  // namespace

ByteSource::ByteSource() : isa_(BestIsa()) { Seed(0); }

ByteSource& ByteSource::Process() {
  static ByteSource source;
  return source;
}

void ByteSource::Seed(std::uint32_t seed) {
  std::uint64_t state = seed;
  for (auto& entry : ring_) {
    for (auto& lane : entry) lane = SplitMix64(state);
  }
  for (auto& lane : ring_[0]) lane |= 1;
  next_ = 0;
  pendingBegin_ = pendingEnd_ = 0;
}

std::uint8_t* ByteSource::Generate(std::uint8_t* out, std::uint8_t* end) {
  while (end - out >= static_cast<std::ptrdiff_t>(kEntryBytes)) {
    if (next_ == kLongLag) next_ = 0;
    // ring_[next_] is x[n-55]; x[n-24] lies 31 entries further on, cyclically.
    const unsigned stop = next_ < kShortLag ? kShortLag : kLongLag;
    const int partner = next_ < kShortLag ? static_cast<int>(kLongLag - kShortLag) : -static_cast<int>(kShortLag);
    Kernel run = RunGeneric;
#if defined(__x86_64__)
    switch (isa_) {
      case Isa::kGeneric:
        break;
      case Isa::kSse2:
      case Isa::kAvx2:
      case Isa::kAvx512:
        run = RunSse2;
        break;
    }
#endif
    out = run(ring_, &next_, stop, partner, out, end);
  }
  return out;
}

void ByteSource::Fill(std::uint8_t* out, std::size_t size) {
  std::uint8_t* const end = out + size;
  const std::size_t held = std::min<std::size_t>(size, pendingEnd_ - pendingBegin_);
  if (held != 0) std::memcpy(out, pending_ + pendingBegin_, held);
  pendingBegin_ += static_cast<unsigned>(held);
  out += held;
  if (out == end) return;
  out = Generate(out, end);
  // Less than an entry is left: its bytes come from an entry generated aside,
  // whose remaining bytes wait for the next call.
  while (out != end) {
    const auto got = static_cast<std::size_t>(Generate(pending_, pending_ + kEntryBytes) - pending_);
    const std::size_t take = std::min<std::size_t>(got, static_cast<std::size_t>(end - out));
    std::memcpy(out, pending_, take);
    out += take;
    pendingBegin_ = static_cast<unsigned>(take);
    pendingEnd_ = static_cast<unsigned>(got);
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
    case Isa::kAvx512:
      return false;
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
