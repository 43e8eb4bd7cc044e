#pragma once
// The host's files with hooks on the free-space wipe's last steps: the names
// phase can be left out (the drive then tells nothing of its metadata), and a
// test runs code at the Nth attribute written, at the Nth entry made and at
// the trim, so that it acts while that step is under way.

#include <functional>
#include <optional>
#include <string>

#include "platform/host_file_system.h"

namespace kw::testing {

class MetadataHookedFiles final : public HostFileSystem {
 public:
  using HostFileSystem::HostFileSystem;

  std::optional<MetadataSpace> DescribeMetadata(int drive) override {
    if (!namesPhase) return std::nullopt;
    space = HostFileSystem::DescribeMetadata(drive);
    return space;
  }
  std::error_code OpenFiller(const std::string& path, FillerOpen mode, FileHandle& file) override {
    if (mode == FillerOpen::kCreateNew) {
      ++entriesMade;
      if (onEntry) onEntry(entriesMade);
    }
    return HostFileSystem::OpenFiller(path, mode, file);
  }
  std::error_code SetFillerAttribute(FileHandle file, int index, const void* data, std::size_t size) override {
    ++attributes;
    if (onAttribute) onAttribute(attributes);
    return HostFileSystem::SetFillerAttribute(file, index, data, size);
  }
  std::error_code TrimFreeSpace(int drive) override {
    ++trims;
    if (onTrim) onTrim();
    // A device that takes no discards: the trim is skipped as the host skips it.
    if (!trimTaken) return {};
    return HostFileSystem::TrimFreeSpace(drive);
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
