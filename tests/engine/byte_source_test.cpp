/*
 * Tests that every instruction-set path of ByteSource gives one byte stream: the same bytes for a
 * seed, continued across calls of any size and alignment, and kept when the path changes between
 * calls. DefinedStream writes the stream out plainly as the reference for all paths, and the
 * generic path is the reference for call-by-call comparisons. Stream reseeds before filling, so
 * each use starts the stream over. Other tests check the reduction of 16-bit draws to bytes
 * 1..240, the ISA choice and names, FillBlock, and the bytes' distribution by chi-square.
 */
#include "engine/byte_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/block_fill.h"

namespace kw {
namespace {

using Isa = ByteSource::Isa;

std::vector<std::uint8_t> Stream(ByteSource& source, std::uint32_t seed, std::size_t size) {
  source.Seed(seed);
  std::vector<std::uint8_t> bytes(size);
  source.Fill(bytes.data(), size);
  return bytes;
}

// Only the paths this machine supports, so the loops below run on any host; the generic path is
// always among them.
std::vector<Isa> SupportedIsas() {
  std::vector<Isa> isas;
  for (Isa isa : {Isa::kGeneric, Isa::kSse2, Isa::kAvx2, Isa::kAvx512}) {
    if (ByteSource::Supported(isa)) isas.push_back(isa);
  }
  return isas;
}

// A small generator of call sizes for the tests, independent of the source.
struct Sizes {
  std::uint64_t state;
  // A 64-bit linear congruential step; the bits above bit 33 taken modulo limit + 1 give 0..limit,
  // so a zero size can come up too.
  std::size_t Next(std::size_t limit) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::size_t>((state >> 33) % (limit + 1));
  }
};

// The stream as byte_source.h defines it, written out plainly: the whole
// history of every lane, no ring, no vectors.
std::vector<std::uint8_t> DefinedStream(std::uint32_t seed, std::size_t size) {
  // Every lane is a lagged additive sequence, each new value the sum of the values 55 and 24
  // entries back, seeded by a splitmix-style mixer of the seed. Every lane's first value is made
  // odd.
  std::uint64_t state = seed;
  auto splitMix = [&state] {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  };
  std::vector<std::array<std::uint64_t, 16>> x(55);
  for (auto& entry : x) {
    for (auto& lane : entry) lane = splitMix();
  }
  for (auto& lane : x[0]) lane |= 1;
  // Rejected draws are replaced from extra mixer outputs, each split into four 16-bit draws; they
  // are pushed high part first, so the lowest part is used first. A spare draw can itself be
  // rejected, hence the loop.
  std::vector<std::uint32_t> spare;  // spare draws not used yet, next last
  auto spareByte = [&] {
    for (;;) {
      if (spare.empty()) {
        const std::uint64_t value = splitMix();
        for (int j = 3; j >= 0; --j) spare.push_back(static_cast<std::uint32_t>(value >> (16 * j)) & 0xFFFFu);
      }
      const std::uint32_t d = spare.back();
      spare.pop_back();
      // A draw whose low 12 bits are all zero is rejected; any other maps to 1..240 through the
      // high half of d * 240.
      if ((d & 0x0FFFu) != 0) return static_cast<std::uint8_t>(((d * 240) >> 16) + 1);
    }
  };
  std::vector<std::uint8_t> bytes;
  // Each new entry yields 64 bytes, four pieces of 16. In a piece, bytes 0..7 come from lanes 0..7
  // and bytes 8..15 from lanes 8..15: piece 1, byte 13 takes lane 8 + 2 + 1 = 11, bits 16..31.
  for (std::size_t n = 55; bytes.size() < size; ++n) {
    std::array<std::uint64_t, 16> entry{};
    for (unsigned lane = 0; lane < 16; ++lane) entry[lane] = x[n - 55][lane] + x[n - 24][lane];
    x.push_back(entry);
    for (unsigned piece = 0; piece < 4; ++piece) {
      for (unsigned t = 0; t < 16; ++t) {
        const unsigned lane = (t < 8 ? 0 : 8) + 2 * piece + (t % 8) / 4;
        const auto d = static_cast<std::uint32_t>(entry[lane] >> (16 * (t % 4))) & 0xFFFFu;
        bytes.push_back((d & 0x0FFFu) != 0 ? static_cast<std::uint8_t>(((d * 240) >> 16) + 1) : spareByte());
      }
    }
  }
  // The last entry may give more bytes than asked; the surplus is dropped.
  bytes.resize(size);
  return bytes;
}

TEST(ByteSourceReduction, EveryByteComesFromEquallyManyDraws) {
  std::array<unsigned, 256> draws{};
  // Of 65536 draws, the 16 multiples of 4096 are rejected; the other 65520 split into 240 runs of
  // 273, one per value.
  for (std::uint32_t d = 0; d <= 0xFFFF; ++d) ++draws[ByteSource::ByteOfDraw(d)];
  EXPECT_EQ(draws[0], 16u);  // rejected
  for (unsigned v = 1; v <= 240; ++v) EXPECT_EQ(draws[v], 273u) << v;
  for (unsigned v = 241; v < 256; ++v) EXPECT_EQ(draws[v], 0u) << v;
}

TEST(ByteSourceReduction, TheVectorFormsAgreeWithTheByteOfEveryDraw) {
  // The vector code packs the high halves of d * 240 to bytes with unsigned
  // saturation, and finds the rejected draws as the zero bytes of the same
  // pack of d & kRejectBits.
  for (std::uint32_t d = 0; d <= 0xFFFF; ++d) {
    // d is at most 65535, so the high half is at most 239 and never saturates a byte.
    const std::uint32_t high = (d * 240u) >> 16;
    ASSERT_LT(high, 240u) << d;
    // The min models the saturating pack: it is zero exactly when the masked bits are, which must
    // be exactly the rejected draws.
    const std::uint32_t test = std::min(d & ByteSource::kRejectBits, 255u);
    ASSERT_EQ(test == 0, ByteSource::ByteOfDraw(d) == 0) << d;
    if (test != 0) {
      ASSERT_EQ(ByteSource::ByteOfDraw(d), high + 1) << d;
    }
  }
}

TEST(ByteSource, BestIsaIsSupportedAndTheDefault) {
  EXPECT_TRUE(ByteSource::Supported(Isa::kGeneric));
  EXPECT_TRUE(ByteSource::Supported(ByteSource::BestIsa()));
  ByteSource source;
  EXPECT_EQ(source.isa(), ByteSource::BestIsa());
}

TEST(ByteSource, UseIsaSwitchesOnlyToSupportedCode) {
  ByteSource source;
  for (Isa isa : {Isa::kGeneric, Isa::kSse2, Isa::kAvx2, Isa::kAvx512}) {
    // Back to generic first, so the result does not depend on the previous round, whether an
    // unsupported path is refused or falls back.
    source.UseIsa(Isa::kGeneric);
    source.UseIsa(isa);
    EXPECT_EQ(source.isa(), ByteSource::Supported(isa) ? isa : Isa::kGeneric) << ByteSource::IsaName(isa);
  }
}

TEST(ByteSource, IsaNamesDiffer) {
  std::set<std::string> names;
  for (Isa isa : {Isa::kGeneric, Isa::kSse2, Isa::kAvx2, Isa::kAvx512}) {
    names.emplace(ByteSource::IsaName(isa));
  }
  EXPECT_EQ(names.size(), 4u);
}

TEST(ByteSource, EveryPathGivesTheDefinedStream) {
  // 600 KB: some 150 rejected draws, past many turns of the ring.
  for (std::uint32_t seed : {0u, 77u, 86'399'999u}) {
    const auto expected = DefinedStream(seed, 600'000);
    for (Isa isa : SupportedIsas()) {
      ByteSource source;
      source.UseIsa(isa);
      EXPECT_TRUE(Stream(source, seed, expected.size()) == expected) << ByteSource::IsaName(isa) << " seed " << seed;
    }
  }
}

TEST(ByteSource, EqualSeedsGiveEqualStreams) {
  ByteSource first;
  ByteSource second;
  for (std::uint32_t seed : {0u, 1u, 1000u, 86'399'999u, 0xFFFFFFFFu}) {
    EXPECT_EQ(Stream(first, seed, 100'000), Stream(second, seed, 100'000)) << seed;
  }
}

// A source made with a seed gives the stream Seed gives it.
TEST(ByteSource, ASourceMadeWithASeedGivesThatSeedsStream) {
  ByteSource seeded(86'399'999u);
  std::vector<std::uint8_t> bytes(100'000);
  seeded.Fill(bytes.data(), bytes.size());
  ByteSource plain;
  EXPECT_EQ(bytes, Stream(plain, 86'399'999u, 100'000));
}

TEST(ByteSource, SeedRestartsTheStream) {
  ByteSource source;
  const auto first = Stream(source, 42, 5000);
  std::vector<std::uint8_t> more(777);
  source.Fill(more.data(), more.size());
  EXPECT_EQ(Stream(source, 42, 5000), first);
}

TEST(ByteSource, DifferentSeedsGiveDifferentStreams) {
  // Neighbouring milliseconds of the day, as two runs would seed them.
  ByteSource source;
  std::set<std::vector<std::uint8_t>> starts;
  // 2000 seeds at the start of the day and 1000 at its end give 3000 starts, all distinct.
  for (std::uint32_t seed = 0; seed < 2000; ++seed) starts.insert(Stream(source, seed, 16));
  for (std::uint32_t seed = 86'399'000; seed < 86'400'000; ++seed) starts.insert(Stream(source, seed, 16));
  EXPECT_EQ(starts.size(), 3000u);
  // Not only at the start: the streams of neighbouring seeds differ throughout.
  const auto a = Stream(source, 5000, 1 << 20);
  const auto b = Stream(source, 5001, 1 << 20);
  std::size_t equal = 0;
  for (std::size_t i = 0; i < a.size(); ++i) equal += a[i] == b[i];
  // Bytes that are independent and uniform over 240 values match about one time in 240, about 4369
  // of 1 MiB; the bound is 5242.
  EXPECT_LT(equal, a.size() / 200);
}

TEST(ByteSource, TheStreamContinuesAcrossCalls) {
  ByteSource source;
  source.Seed(7);
  std::array<std::uint8_t, 10> a{};
  std::array<std::uint8_t, 22> b{};
  source.Fill(a.data(), a.size());
  source.Fill(b.data(), b.size());
  // 10 + 22 bytes from two calls must be the first 32 bytes of one call.
  const auto whole = Stream(source, 7, 32);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), whole.begin()));
  EXPECT_TRUE(std::equal(b.begin(), b.end(), whole.begin() + 10));
}

TEST(ByteSource, ZeroBytesTakeNothingFromTheStream) {
  ByteSource source;
  const auto whole = Stream(source, 9, 300);
  source.Seed(9);
  std::vector<std::uint8_t> part(300);
  // Zero-size calls at the start and in between must leave the stream where it was.
  source.Fill(part.data(), 0);
  source.Fill(part.data(), 100);
  source.Fill(part.data() + 100, 0);
  source.Fill(part.data() + 100, 200);
  EXPECT_EQ(part, whole);
}

TEST(ByteSource, CallsOfAnySizeJoinIntoOneStream) {
  for (Isa isa : SupportedIsas()) {
    ByteSource source;
    source.UseIsa(isa);
    Sizes sizes{isa == Isa::kGeneric ? 1u : 2u};
    for (std::uint32_t seed = 100; seed < 106; ++seed) {
      const auto whole = Stream(source, seed, 300'000);
      source.Seed(seed);
      std::vector<std::uint8_t> parts(whole.size());
      std::size_t done = 0;
      while (done < parts.size()) {
        // Mostly short calls around the entry size, some long ones.
        const std::size_t limit = sizes.Next(3) == 0 ? 40'000 : 140;
        const std::size_t n = std::min(sizes.Next(limit), parts.size() - done);
        source.Fill(parts.data() + done, n);
        done += n;
      }
      ASSERT_EQ(parts, whole) << ByteSource::IsaName(isa) << " seed " << seed;
    }
  }
}

TEST(ByteSource, FillLeavesTheBytesAroundUntouched) {
  ByteSource source;
  for (Isa isa : SupportedIsas()) {
    source.UseIsa(isa);
    for (std::size_t offset = 0; offset < 70; offset += 7) {
      for (std::size_t size : {1u, 63u, 64u, 65u, 127u, 1000u, 4097u}) {
        // The buffer starts all zero and the stream never yields a zero, so each filled byte reads
        // nonzero and each byte around it must stay zero. Sizes 63, 64 and 65 sit around a whole
        // entry.
        std::vector<std::uint8_t> buffer(offset + size + 128, 0);
        source.Fill(buffer.data() + offset, size);
        for (std::size_t i = 0; i < buffer.size(); ++i) {
          const bool inside = i >= offset && i < offset + size;
          ASSERT_EQ(buffer[i] != 0, inside) << ByteSource::IsaName(isa) << " offset " << offset << " size " << size;
        }
      }
    }
  }
}

// Every path gives the generic path's bytes, call for call, whatever the
// sizes and the alignment of the calls.
TEST(ByteSource, EveryPathGivesTheSameBytes) {
  ByteSource reference;
  reference.UseIsa(Isa::kGeneric);
  for (Isa isa : SupportedIsas()) {
    if (isa == Isa::kGeneric) continue;
    ByteSource source;
    source.UseIsa(isa);
    Sizes sizes{static_cast<std::uint64_t>(isa) + 11};
    for (std::uint32_t seed : {0u, 1u, 2u, 3u, 977u, 86'399'999u, 0xFFFFFFFFu, 123'456u}) {
      reference.Seed(seed);
      source.Seed(seed);
      std::vector<std::uint8_t> expected(70'000 + 64);
      std::vector<std::uint8_t> actual(70'000 + 64);
      for (int call = 0; call < 60; ++call) {
        // Offsets 0..63 vary the alignment; every fourth call is long. The buffers are reused, so
        // only the window just filled is compared.
        const std::size_t offset = sizes.Next(63);
        const std::size_t n = sizes.Next(call % 4 == 0 ? 70'000 : 300);
        reference.Fill(expected.data() + offset, n);
        source.Fill(actual.data() + offset, n);
        ASSERT_TRUE(std::equal(expected.begin() + offset, expected.begin() + offset + n, actual.begin() + offset))
            << ByteSource::IsaName(isa) << " seed " << seed << " call " << call;
      }
    }
  }
}

// Long stretches pass through many rejected draws, some entries with several.
TEST(ByteSource, EveryPathGivesTheSameLongStream) {
  // 16 MiB meets about 4096 rejected draws.
  constexpr std::size_t kSize = 16u << 20;
  ByteSource reference;
  reference.UseIsa(Isa::kGeneric);
  const auto expected = Stream(reference, 86'399'998, kSize);
  for (Isa isa : SupportedIsas()) {
    ByteSource source;
    source.UseIsa(isa);
    EXPECT_TRUE(Stream(source, 86'399'998, kSize) == expected) << ByteSource::IsaName(isa);
  }
}

TEST(ByteSource, SwitchingPathsKeepsTheStream) {
  ByteSource reference;
  reference.UseIsa(Isa::kGeneric);
  const auto expected = Stream(reference, 31, 200'000);
  const auto isas = SupportedIsas();
  ByteSource source;
  source.Seed(31);
  std::vector<std::uint8_t> actual(expected.size());
  Sizes sizes{5};
  std::size_t done = 0;
  for (int call = 0; done < actual.size(); ++call) {
    // The path changes before every call, cycling through the supported ones, while the stream
    // must run on unbroken.
    source.UseIsa(isas[static_cast<std::size_t>(call) % isas.size()]);
    const std::size_t n = std::min(sizes.Next(5000), actual.size() - done);
    source.Fill(actual.data() + done, n);
    done += n;
  }
  EXPECT_EQ(actual, expected);
}

TEST(ByteSource, BlockFillSetsEveryByteOfTheBlock) {
  ByteSource source;
  source.Seed(3);
  auto block = std::make_unique<Block>();
  // Zeroed first: a byte FillBlock missed would still read zero, which the stream never gives.
  block->bytes.fill(0);
  FillBlock(source, *block);
  EXPECT_EQ(std::count(block->bytes.begin(), block->bytes.end(), 0), 0);
  // And it is the stream, first byte to last.
  const auto expected = Stream(source, 3, kBlockSize);
  EXPECT_TRUE(std::equal(block->bytes.begin(), block->bytes.end(), expected.begin()));
}

// 64 MiB of the stream: no byte outside 1..240, the 240 values equally
// frequent and neighbouring bytes independent (chi-square, far from a
// borderline threshold: a broken reduction or lane mix-up misses by orders of
// magnitude).
TEST(ByteSource, BytesAreUniformOverOneToTwoHundredForty) {
  constexpr std::size_t kSize = 64u << 20;
  ByteSource source;
  source.Seed(12'345'678);
  std::vector<std::uint8_t> bytes(kSize);
  source.Fill(bytes.data(), kSize);

  std::array<std::uint64_t, 256> counts{};
  std::vector<std::uint32_t> pairs(240 * 240, 0);
  // Bytes are paired without overlap, (0,1), (2,3) and so on, giving 32 Mi pairs over 57,600
  // cells, about 582.5 each.
  for (std::size_t i = 0; i < kSize; i += 2) {
    ++counts[bytes[i]];
    ++counts[bytes[i + 1]];
    // The modulo keeps the index inside the table even for a byte outside 1..240, which the checks
    // below then report.
    ++pairs[(bytes[i] - 1u) % 240u * 240u + (bytes[i + 1] - 1u) % 240u];
  }
  EXPECT_EQ(counts[0], 0u);
  for (unsigned v = 241; v < 256; ++v) EXPECT_EQ(counts[v], 0u) << v;

  // 239 degrees of freedom: mean 239, standard deviation about 22.
  const double expected = static_cast<double>(kSize) / 240.0;
  double chi = 0;
  for (unsigned v = 1; v <= 240; ++v) {
    const double diff = static_cast<double>(counts[v]) - expected;
    chi += diff * diff / expected;
  }
  // The bound is the mean plus eight standard deviations: 239 + 176 = 415.
  EXPECT_LT(chi, 239.0 + 8 * 22.0);

  // 57599 degrees of freedom: standard deviation about 340.
  const double expectedPair = static_cast<double>(kSize / 2) / (240.0 * 240.0);
  double chiPairs = 0;
  for (std::uint32_t n : pairs) {
    const double diff = static_cast<double>(n) - expectedPair;
    chiPairs += diff * diff / expectedPair;
  }
  // The bound is 57599 + 2720 = 60319, again eight standard deviations above the mean.
  EXPECT_LT(chiPairs, 57599.0 + 8 * 340.0);
}

}  // namespace
}  // namespace kw
