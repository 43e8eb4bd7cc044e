// The drive map's parser and its path mapping on arbitrary input. Beyond not
// crashing: every parsed map has valid letters and absolute roots, and every
// path a drive can name maps back to itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/drive_map.h"
#include "platform/paths.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is the drive map (as KESTRANE_DRIVES), the rest a path to map.
  const auto newline = input.find('\n');
  const std::string_view spec = input.substr(0, newline);
  const std::string_view path = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  std::string error;
  const auto map = kw::DriveMap::Parse(spec, &error);
  if (!map) {
    Require(!error.empty());
    return 0;
  }
  for (const auto& drive : map->drives()) {
    Require(drive.letter >= 'A' && drive.letter <= 'Z');
    Require(!drive.root.empty() && drive.root[0] == '/');
    Require(drive.root == "/" || drive.root.back() != '/');
    // The root itself is the drive's root directory.
    const auto rootProgram = map->ToProgram(drive.root);
    Require(rootProgram.has_value());
    Require(map->ToHost(*rootProgram) == map->ToHost(std::string{drive.letter, ':', '\\'}));
  }

  // host -> program -> host is the identity for every nameable host path.
  if (!path.empty() && path[0] == '/') {
    if (const auto program = map->ToProgram(path)) {
      Require(kw::HasDriveLetter(*program));
      const auto host = map->ToHost(*program);
      Require(host.has_value());
      // Mapping again gives the same program path (the host path may have been tidied).
      Require(map->ToProgram(*host) == program);
      Require(map->ToHost(*map->ToProgram(*host)) == host);
    }
  }
  // program -> host -> program is the identity for a program path of a drive.
  if (kw::HasDriveLetter(path)) {
    if (const auto host = map->ToHost(path)) {
      const auto program = map->ToProgram(*host);
      // The host path may keep a trailing "/" (a directory); the program path
      // names the same directory without it.
      std::string bare = *host;
      if (bare.size() > 1 && bare.back() == '/') bare.pop_back();
      if (program) Require(map->ToHost(*program) == bare);
    }
  }
  return 0;
}
