#pragma once
// The block every write of the engine sends: 32768 bytes of filler.

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/byte_source.h"

namespace kw {

inline constexpr std::size_t kBlockSize = 32768;

struct alignas(64) Block {
  std::array<std::uint8_t, kBlockSize> bytes;
  const std::uint8_t* data() const { return bytes.data(); }
  std::uint8_t* data() { return bytes.data(); }
};

// Sets all bytes of the block, first to last, each to a fresh filler byte.
inline void FillBlock(ByteSource& source, Block& block) { source.Fill(block.data(), kBlockSize); }

}  // namespace kw
