#pragma once
// What a free-space wipe leaves on a drive: the filler files by name, and the
// bytes free there for a user other than root.

#include <sys/statvfs.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

namespace kw::testing {

inline std::set<std::string> Fillers(const std::string& root) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    const std::string name = entry.path().filename();
    if (name.starts_with("unused")) names.insert(name);
  }
  return names;
}

inline std::int64_t FreeBytes(const std::string& path) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return -1;
  return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

}  // namespace kw::testing
