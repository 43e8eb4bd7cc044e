#pragma once
// The regular files of a directory tree as they stand: contents, inode, mode
// and link count, to compare before and after a run.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "common/fixtures.h"

namespace kw::testing {

struct FileState {
  std::string contents;
  ino_t inode;
  mode_t mode;
  nlink_t links;
  bool operator==(const FileState&) const = default;
};

// Every regular file below root (links not followed), by its path relative to root.
inline std::map<std::string, FileState> Snapshot(const std::string& root) {
  std::map<std::string, FileState> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    const std::string path = it->path().string();
    const struct stat st = Stat(path);
    files[std::filesystem::relative(path, root).string()] = {ReadFile(path), st.st_ino, st.st_mode, st.st_nlink};
  }
  return files;
}

// Every byte one the overwrite writes: 1 to 240.
inline bool AllFiller(const std::string& data) {
  return std::all_of(data.begin(), data.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 1 && b <= 240;
  });
}

}  // namespace kw::testing
