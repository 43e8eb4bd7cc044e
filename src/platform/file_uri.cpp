#include "platform/file_uri.h"

namespace kw {

namespace {

bool Unreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

// The sub-delimiters and ":" "@" that a path segment may hold unencoded.
bool PlainInPath(unsigned char byte) {
  switch (byte) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ':':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

template <typename Plain>
std::string EncodedUri(const std::string& hostPath, Plain plain) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string uri = "file://";
  uri.reserve(uri.size() + hostPath.size());
  for (const char c : hostPath) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '/' || plain(byte)) {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 15];
    }
  }
  return uri;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// text with each "%XX" of two hex digits replaced by its byte; a "%" not
// followed by two hex digits stays as it is.
std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

}  // namespace

std::string FileUri(const std::string& hostPath) { return EncodedUri(hostPath, Unreserved); }

std::string DesktopFileUri(const std::string& hostPath) {
  return EncodedUri(hostPath, [](unsigned char byte) { return Unreserved(byte) || PlainInPath(byte); });
}

std::string HostPathOfUri(std::string_view uri) {
  if (!StartsWithNoCase(uri, "file:")) return {};
  std::string_view rest = uri.substr(5);
  // A query or a fragment is no part of the name (a file manager encodes
  // "?" and "#" in a name).
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return {};
    const std::string_view host = rest.substr(0, slash);
    // Another machine's file is no file of this one.
    if (!host.empty() && (host.size() != 9 || !StartsWithNoCase(host, "localhost"))) return {};
    rest.remove_prefix(slash);
  }
  if (rest.empty() || rest.front() != '/') return {};
  std::string path = PercentDecoded(rest);
  // A decoded NUL would end the name early: no such file.
  if (path.find('\0') != std::string::npos) return {};
  return path;
}

}  // namespace kw
