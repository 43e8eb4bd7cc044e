#pragma once
// This machine's files through a drive map, counting writes and syncs and
// remembering the order in which files were opened.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host_file_system.h"

namespace kw::testing {

class CountingFiles final : public HostFileSystem {
 public:
  using HostFileSystem::HostFileSystem;
  std::error_code OpenExisting(const std::string& path, FileHandle& file) override {
    opened.push_back(path);
    return HostFileSystem::OpenExisting(path, file);
  }
  std::error_code TryWriteAt(FileHandle file, std::int64_t offset, const void* data, std::size_t size) override {
    ++writes;
    return HostFileSystem::TryWriteAt(file, offset, data, size);
  }
  std::error_code TrySync(FileHandle file) override {
    ++syncs;
    return HostFileSystem::TrySync(file);
  }

  std::vector<std::string> opened;
  int writes = 0;
  int syncs = 0;
};

}  // namespace kw::testing
