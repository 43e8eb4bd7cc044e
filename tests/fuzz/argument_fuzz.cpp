// The command line's first argument and the program path it names, on
// arbitrary input. The input holds fields separated by NUL bytes: the drive
// map (as KESTRANE_DRIVES), the directory current at the start, and
// the elements of the argument vector after the program's name. Directories
// are resolved by name here (a machine without links), so that the input
// alone decides the result. Beyond not crashing:
//  - the first argument is the first non-empty element, or empty when none is;
//  - an argument with a drive letter and ":" is taken as it is, and the host
//    path it stands for lies under its drive's root, also when read by name;
//  - any other resolved argument is a program path of a drive of the map, it
//    maps to a host path under that drive's root, and resolving that host
//    path gives the same program path again;
//  - an empty argument resolves to nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drive_map.h"
#include "platform/paths.h"
#include "startup/command_line.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// True when host is root itself or lies below it.
bool Under(const std::string& root, const std::string& host) {
  if (root == "/") return !host.empty() && host[0] == '/';
  return host.compare(0, root.size(), root) == 0 && (host.size() == root.size() || host[root.size()] == '/');
}

std::optional<std::string> ByName(const std::string& directory) {
  std::string normal = std::filesystem::path(directory).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

std::vector<std::string> Fields(std::string_view input) {
  std::vector<std::string> fields;
  for (;;) {
    const auto nul = input.find('\0');
    fields.emplace_back(input.substr(0, nul));
    if (nul == std::string_view::npos) return fields;
    input.remove_prefix(nul + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> fields = Fields({reinterpret_cast<const char*>(data), size});
  if (fields.size() < 2) return 0;
  const auto map = kw::DriveMap::Parse(fields[0]);
  if (!map) return 0;
  const std::string& start = fields[1];
  std::vector<std::string> argv{"kestrane-wipe"};
  argv.insert(argv.end(), fields.begin() + 2, fields.end());

  const std::string first = kw::FirstArgument(argv);
  std::string expected;
  for (std::size_t i = 1; i < argv.size() && expected.empty(); ++i) expected = argv[i];
  Require(first == expected);

  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& argument = argv[i];
    const auto path = kw::ResolveArgument(argument, start, *map, ByName);
    if (argument.empty()) {
      Require(!path);
      continue;
    }
    if (kw::HasDriveLetter(argument)) {
      Require(path == argument);
      // Whatever its components, a program path stays in its drive: ".."
      // from the root stays in the root.
      if (const auto host = map->ToHost(argument)) {
        const std::string normal = std::filesystem::path(*host).lexically_normal().string();
        Require(Under(map->Find(argument[0])->root, normal));
      }
      continue;
    }
    if (!path) continue;
    Require(kw::HasDriveLetter(*path));
    const kw::Drive* drive = map->Find((*path)[0]);
    Require(drive != nullptr);
    const auto host = map->ToHost(*path);
    Require(host.has_value());
    Require(Under(drive->root, *host));
    // The host path names the same program path, from wherever it is resolved.
    Require(kw::ResolveArgument(*host, start, *map, ByName) == path);
    Require(kw::ResolveArgument(*host, "/", *map, ByName) == path);
    // A relative argument means the same from the start directory as the
    // absolute path made of both.
    if (argument[0] != '/') {
      const std::string joined = (start.size() > 1 && start.back() == '/' ? start : start + "/") + argument;
      Require(kw::ResolveArgument(joined, "", *map, ByName) == path);
    }
  }
  return 0;
}
