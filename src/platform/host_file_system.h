#pragma once
// The file layer over this machine's files: program paths go through the
// current drive map; attributes are emulated from the file's mode and name.

#include <optional>

#include "platform/file_system.h"

namespace kw {

class HostFileSystem : public FileSystem {
 public:
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  int DeleteFile(const std::string& path) override;
  int OpenExisting(const std::string& path, FileHandle& file) override;
  int OpenFiller(const std::string& path, FillerOpen mode, FileHandle& file) override;
  std::int64_t FileSize(FileHandle file) override;
  void WriteAt(FileHandle file, std::int64_t offset, const void* data, std::size_t size) override;
  void Sync(FileHandle file) override;
  void Close(FileHandle file) override;
  std::optional<std::vector<Extent>> FileExtents(FileHandle file) override;
  int GetAttributes(const std::string& path) override;
  int SetAttributes(const std::string& path, int attributes) override;
  std::int64_t DiskFree(int drive) override;
  std::vector<DirEntry> ListDirectory(const std::string& directory) override;
  std::string GetCurrentDir() override;
  void SetCurrentDir(const std::string& directory) override;

  // The host path a program path stands for: through the drive map when it
  // carries a drive letter, else relative to the current directory.
  static std::optional<std::string> HostPath(const std::string& programPath);
};

}  // namespace kw
