#pragma once
// The host's files with hooks on the free-space wipe's last steps: the names
// phase can be left out (the drive then tells nothing of its metadata), and a
// test runs code at the Nth attribute written, at the Nth entry made and at
// the trim, so that it acts while that step is under way.

#include <functional>
#include <optional>
#include <string>

#include "common/hooked_files.h"

namespace kw::testing {

class MetadataHookedFiles final : public HookedFiles {
 public:
  explicit MetadataHookedFiles(DriveMap drives = DriveMap()) : HookedFiles(std::move(drives)) {
    on.DescribeMetadata = [this](FileSystem& next, int drive) -> std::optional<MetadataSpace> {
      if (!namesPhase) return std::nullopt;
      space = next.DescribeMetadata(drive);
      return space;
    };
    on.OpenFiller = [this](FileSystem& next, const std::string& path, FillerOpen mode, FileHandle& file) {
      if (mode == FillerOpen::kCreateNew) {
        ++entriesMade;
        if (onEntry) onEntry(entriesMade);
      }
      return next.OpenFiller(path, mode, file);
    };
    on.SetFillerAttribute = [this](FileSystem& next, auto&&... args) {
      ++attributes;
      if (onAttribute) onAttribute(attributes);
      return next.SetFillerAttribute(args...);
    };
    on.TrimFreeSpace = [this](FileSystem& next, int drive) {
      ++trims;
      if (onTrim) onTrim();
      // A device that takes no discards: the trim is skipped as the host skips it.
      if (!trimTaken) return std::error_code();
      return next.TrimFreeSpace(drive);
    };
  }

  bool namesPhase = true;
  bool trimTaken = true;
  std::optional<MetadataSpace> space;  // what the drive told, when asked
  int entriesMade = 0;
  int attributes = 0;
  int trims = 0;
  std::function<void(int)> onEntry;      // before the Nth entry is made
  std::function<void(int)> onAttribute;  // before the Nth attribute is written
  std::function<void()> onTrim;          // before the trim
};

}  // namespace kw::testing
