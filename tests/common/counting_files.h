#pragma once
// What a run does with the files of a HookedFiles layer: files opened (and
// which, in order), blocks written, syncs, closes; and a test's function run
// before each block is written (with its number, counted from 1) and before
// each delete. CountingFiles is this machine's files counted so.

#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "common/hooked_files.h"

namespace kw::testing {

struct CallCounts {
  explicit CallCounts(HookedFiles& files) {
    files.on.OpenExisting = [this](FileSystem& next, const std::string& path, FileHandle& file) {
      opened.push_back(path);
      return Opened(next.OpenExisting(path, file));
    };
    files.on.OpenFiller = [this](FileSystem& next, auto&&... args) { return Opened(next.OpenFiller(args...)); };
    files.on.TryWriteAt = [this](FileSystem& next, auto&&... args) {
      ++writes;
      if (beforeWrite) beforeWrite(writes);
      return next.TryWriteAt(args...);
    };
    files.on.TrySync = [this](FileSystem& next, auto&&... args) {
      ++syncs;
      return next.TrySync(args...);
    };
    files.on.TryClose = [this](FileSystem& next, auto&&... args) {
      ++closes;
      return next.TryClose(args...);
    };
    files.on.DeleteFile = [this](FileSystem& next, const std::string& path) {
      if (beforeDelete) beforeDelete(path);
      return next.DeleteFile(path);
    };
  }

  std::function<void(int)> beforeWrite;
  std::function<void(const std::string&)> beforeDelete;
  std::vector<std::string> opened;  // by OpenExisting, in order
  int opens = 0;                    // that succeeded, fillers too
  int writes = 0;
  int syncs = 0;
  int closes = 0;

 private:
  std::error_code Opened(std::error_code result) {
    if (!result) ++opens;
    return result;
  }
};

class CountingFiles final : public HookedFiles, public CallCounts {
 public:
  explicit CountingFiles(DriveMap drives = DriveMap())
      : HookedFiles(std::move(drives)), CallCounts(static_cast<HookedFiles&>(*this)) {}
};

}  // namespace kw::testing
