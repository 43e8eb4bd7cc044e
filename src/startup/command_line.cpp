#include "startup/command_line.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "platform/drive_map.h"
#include "platform/paths.h"

namespace kw {

std::string FirstArgument(const std::vector<std::string>& argv) {
  for (std::size_t i = 1; i < argv.size(); ++i)
    if (!argv[i].empty()) return argv[i];
  return {};
}

std::optional<std::string> ResolveHostDirectory(const std::string& hostDirectory) {
  char resolved[PATH_MAX];
  if (::realpath(hostDirectory.c_str(), resolved) == nullptr) return std::nullopt;
  struct stat st;
  if (::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return std::string(resolved);
}

std::optional<std::string> ResolveArgument(std::string_view argument, std::string_view startDirectory,
                                           const DriveMap& drives, const DirectoryResolver& resolve) {
  if (argument.empty()) return std::nullopt;
  if (HasDriveLetter(argument)) return std::string(argument);
  std::string host(argument);
  if (host[0] != '/') {
    if (startDirectory.empty() || startDirectory[0] != '/') return std::nullopt;
    host = std::string(startDirectory) + "/" + host;
  }
  // The system resolves the directory part through its links before it looks
  // the name up: "lnk/../x" is the "x" beside the directory "lnk" leads to,
  // which removing "lnk/.." by name would miss.
  const auto slash = host.find_last_of('/');
  const std::string name = host.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto directory = resolve(slash == 0 ? std::string("/") : host.substr(0, slash));
  if (!directory) return std::nullopt;
  // A root reached through a link still holds what lies below where it leads.
  std::vector<Drive> roots;
  for (const Drive& drive : drives.drives())
    roots.push_back({drive.letter, resolve(drive.root).value_or(drive.root)});
  return DriveMap(std::move(roots)).ToProgram((*directory == "/" ? "" : *directory) + "/" + name);
}

std::string ExeDirFor(std::string_view hostProgramFile, const DriveMap& drives) {
  const auto program = drives.ToProgram(hostProgramFile);
  if (!program) return {};
  return ExeDirectoryOf(*program);
}

}  // namespace kw
