#include "startup/command_line.h"

#include <filesystem>

#include "platform/drive_map.h"
#include "platform/paths.h"

namespace kw {

std::string FirstArgument(const std::vector<std::string>& argv) {
  for (std::size_t i = 1; i < argv.size(); ++i)
    if (!argv[i].empty()) return argv[i];
  return {};
}

std::optional<std::string> ResolveArgument(std::string_view argument, std::string_view startDirectory,
                                           const DriveMap& drives) {
  if (argument.empty()) return std::nullopt;
  if (HasDriveLetter(argument)) return std::string(argument);
  std::filesystem::path host{std::string(argument)};
  if (host.is_relative()) {
    if (startDirectory.empty() || startDirectory[0] != '/') return std::nullopt;
    host = std::filesystem::path(std::string(startDirectory)) / host;
  }
  const std::string normal = host.lexically_normal().string();
  // "name/" or "name/." can only name a directory, never a file.
  if (normal.size() > 1 && normal.back() == '/') return std::nullopt;
  return drives.ToProgram(normal);
}

std::string ExeDirFor(std::string_view hostProgramFile, const DriveMap& drives) {
  const auto program = drives.ToProgram(hostProgramFile);
  if (!program) return {};
  return ExeDirectoryOf(*program);
}

}  // namespace kw
