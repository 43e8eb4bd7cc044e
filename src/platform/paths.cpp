/*
 * Splits Windows-style program paths at their last backslash or colon, builds a program's
 * directory with one trailing backslash, and tests drive letters and ASCII case without any
 * locale. ExeDirectoryOf builds on ExtractFilePath, and HasDriveLetter on DriveNumber.
 */
#include "platform/paths.h"

namespace kw {

namespace {
std::string_view::size_type LastSeparator(std::string_view path) { return path.find_last_of("\\:"); }
}  // namespace

std::string ExtractFileName(std::string_view path) {
  const auto at = LastSeparator(path);
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

std::string ExtractFilePath(std::string_view path) {
  const auto at = LastSeparator(path);
  // No separator gives an empty string, never "."; "C:x" gives "C:".
  return at == std::string_view::npos ? std::string() : std::string(path.substr(0, at + 1));
}

std::string ExeDirectoryOf(std::string_view programFile) {
  std::string dir = ExtractFilePath(programFile);
  while (dir.size() > 1 && dir.back() == '\\' && dir[dir.size() - 2] == '\\') dir.pop_back();
  // After any run of trailing backslashes is cut to one, an empty result (a bare "app") becomes
  // "\" and "C:" becomes "C:\".
  if (dir.empty() || dir.back() != '\\') dir += '\\';
  return dir;
}

bool HasDriveLetter(std::string_view path) { return path.size() >= 2 && DriveNumber(path[0]) != 0 && path[1] == ':'; }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiLower(std::string text) {
  for (char& c : text) c = AsciiLower(c);
  return text;
}

int DriveNumber(char letter) {
  if (letter >= 'a' && letter <= 'z') return letter - 'a' + 1;
  if (letter >= 'A' && letter <= 'Z') return letter - 'A' + 1;
  return 0;
}

}  // namespace kw
