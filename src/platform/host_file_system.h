#pragma once
// The file layer over this machine's files: program paths go through the
// drive map it is given; attributes are emulated from the file's mode and name.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/file_system.h"

namespace kw {

class HostFileSystem : public FileSystem {
 public:
  struct Options {
    // Off, no file's extent map is read: every file system answers as one
    // that keeps none (tmpfs), so that a measurement can tell what the maps
    // cost.
    bool extentMaps = true;
  };

  explicit HostFileSystem(DriveMap drives = DriveMap()) : drives_(std::move(drives)) {}
  HostFileSystem(DriveMap drives, Options options) : drives_(std::move(drives)), options_(options) {}

  const DriveMap& Drives() const override { return drives_; }
  // Another map from now on (a test that moves its drives).
  void SetDrives(DriveMap drives) { drives_ = std::move(drives); }

  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  std::error_code DeleteFile(const std::string& path) override;
  std::error_code DeletePicked(const std::string& path, const NameIdentity& picked) override;
  std::error_code OpenExisting(const std::string& path, FileHandle& file) override;
  std::error_code OpenFiller(const std::string& path, FillerOpen mode, FileHandle& file) override;
  std::error_code IdentifyName(const std::string& path, NameIdentity& identity) override;
  std::error_code IdentifyFile(FileHandle file, FileId& identity, std::uint64_t& links) override;
  std::int64_t FileSize(FileHandle file) override;
  std::error_code TryWriteAt(FileHandle file, std::int64_t offset, const void* data, std::size_t size) override;
  std::unique_ptr<PassWriter> OpenPassWriter(FileHandle file, std::int64_t size) override;
  std::error_code TrySync(FileHandle file) override;
  std::error_code TryClose(FileHandle file) override;
  std::error_code OpenReadBack(FileHandle file, FileHandle& reader) override;
  std::error_code TryReadAt(FileHandle file, std::int64_t offset, void* data, std::size_t size) override;
  std::string FileSystemName(FileHandle file) override;
  std::optional<std::vector<Extent>> FileExtents(FileHandle file) override;
  std::optional<int> GetAttributes(const std::string& path) override;
  std::error_code SetAttributes(const std::string& path, int attributes) override;
  std::optional<std::int64_t> DiskFree(int drive) override;
  std::optional<DriveReach> ReachOf(int drive) override;
  std::optional<MetadataSpace> DescribeMetadata(int drive) override;
  std::optional<std::int64_t> LogBytesWritten(int drive) override;
  std::error_code CommitDrive(int drive) override;
  std::error_code SetFillerAttribute(FileHandle file, int index, const void* data, std::size_t size) override;
  std::error_code TrimFreeSpace(int drive) override;
  bool HeldInMemory(FileHandle file) override;
  std::error_code ListDirectory(const std::string& directory, std::vector<DirEntry>& entries) override;
  std::error_code ListFiles(const std::string& directory, std::vector<std::string>& names) override;
  std::error_code OpenFolder(const std::string& path, FileHandle& folder) override;
  std::error_code OpenSubfolder(FileHandle folder, const std::string& name, FileHandle& subfolder) override;
  std::error_code ListFolder(FileHandle folder, std::vector<FolderEntry>& entries) override;
  std::error_code OpenInFolder(FileHandle folder, const FolderEntry& listed, FileHandle& file,
                               std::int64_t& size) override;
  std::error_code ClearReadOnlyInFolder(FileHandle folder, const std::string& name, const FileId& file) override;
  std::error_code RemoveFromFolder(FileHandle folder, const std::string& name, const FileId& entry,
                                   bool directory) override;
  std::optional<std::string> GetCurrentDir() override;
  void SetCurrentDir(const std::string& directory) override;

  // The host path a program path stands for: through the drive map when it
  // carries a drive letter, else relative to the current directory.
  std::optional<std::string> HostPath(const std::string& programPath) const;

 private:
  // The root of drive 1 (A) to 26 (Z), "." for 0; none for a drive not mapped.
  std::optional<std::string> DriveRoot(int drive) const;

  DriveMap drives_;
  // The file system named last, and its device (FileSystemName).
  std::mutex fileSystemNameMutex_;
  std::optional<std::uint64_t> lastNamedDevice_;
  std::string lastFileSystemName_;
  Options options_{};
};

}  // namespace kw
