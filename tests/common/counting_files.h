#pragma once
// This machine's files through a drive map, counting writes and syncs and
// remembering the order in which files were opened.

#include <string>
#include <vector>

#include "common/hooked_files.h"

namespace kw::testing {

class CountingFiles final : public HookedFiles {
 public:
  explicit CountingFiles(DriveMap drives = DriveMap()) : HookedFiles(std::move(drives)) {
    on.OpenExisting = [this](FileSystem& next, const std::string& path, FileHandle& file) {
      opened.push_back(path);
      return next.OpenExisting(path, file);
    };
    on.TryWriteAt = [this](FileSystem& next, auto&&... args) {
      ++writes;
      return next.TryWriteAt(args...);
    };
    on.TrySync = [this](FileSystem& next, auto&&... args) {
      ++syncs;
      return next.TrySync(args...);
    };
  }

  std::vector<std::string> opened;
  int writes = 0;
  int syncs = 0;
};

}  // namespace kw::testing
