#pragma once
// Bytes as lowercase hexadecimal text, two digits a byte: the digests the
// program names things by (thumbnails, the report's salted paths) and the
// report's salt.

#include <cstddef>
#include <string>
#include <string_view>

namespace kw {

// Writes 2 * count digits to out (no terminating NUL).
inline void HexInto(const unsigned char* bytes, std::size_t count, char* out) {
  constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < count; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xf];
  }
}

inline std::string HexOf(const unsigned char* bytes, std::size_t count) {
  std::string text(2 * count, '\0');
  HexInto(bytes, count, text.data());
  return text;
}

inline std::string HexOf(std::string_view bytes) {
  return HexOf(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace kw
