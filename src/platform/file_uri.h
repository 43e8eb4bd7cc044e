#pragma once
// file: URIs of host paths and back, byte for byte (a name need not be
// UTF-8): the one place that percent-encodes and decodes them.

#include <string>
#include <string_view>

namespace kw {

// The file: URI of an absolute host path, every byte outside the unreserved
// set and "/" percent-encoded: what the program hands over the session bus.
std::string FileUri(const std::string& hostPath);

// The file: URI of an absolute host path as the desktop's own file library
// writes it, and so as the thumbnail cache names a file's thumbnails by it:
// besides the unreserved set and "/", the bytes a path may hold plain
// (! $ & ' ( ) * + , : = @) are left as they are; every other byte is
// percent-encoded in upper-case hex.
std::string DesktopFileUri(const std::string& hostPath);

// The host path of a file: URI with no host or "localhost", percent-encoded
// bytes decoded byte for byte; empty for any other URI (a remote one, or no
// file: URI at all) and for one whose decoded path holds a NUL.
std::string HostPathOfUri(std::string_view uri);

}  // namespace kw
