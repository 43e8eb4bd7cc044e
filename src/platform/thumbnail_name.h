#pragma once
// The name the thumbnail cache gives every thumbnail of a file: the MD5 of
// the file's URI (as the desktop writes it) in lower-case hex, then ".png".

#include <string>

namespace kw {

// The thumbnail's name for the file at an absolute host path.
std::string ThumbnailName(const std::string& hostPath);

// MD5 of text in lower-case hex (through libcrypto's EVP interface).
std::string Md5Hex(const std::string& text);

}  // namespace kw
