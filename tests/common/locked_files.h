/*
 * Wraps another file layer held by reference and forwards each call to it through Locked, which
 * holds a single mutex for the whole forwarded call. Calls from different threads thus reach the
 * wrapped layer one after another, never overlapping. The wrapped layer must outlive this object,
 * and any output parameters it fills (handles, identities, entry lists) are written while the lock
 * is still held. A call that blocks in the layer beneath keeps every other thread waiting until it
 * returns.
 */
#pragma once
// A file layer that lets one call at a time through to another, for test
// doubles that keep plain state (ScriptedFiles) while several threads
// overwrite files at once.

#include <mutex>

#include "platform/file_system.h"

namespace kw::testing {

class LockedFiles : public FileSystem {
 protected:
  // Defined before the calls that use it, for its deduced result.
  template <typename Call>
  auto Locked(Call call) {
    // The lock is taken before call() runs and released only after its result has been produced,
    // so a result built from the wrapped layer's state is never read half-changed.
    std::lock_guard lock(mutex_);
    // The lambdas capture the caller's arguments by reference, which holds because call() runs
    // before Locked returns. The return type is deduced from call(), so a void call such as
    // SetCurrentDir passes through this same template.
    return call();
  }

 public:
  // Does not take ownership: the caller keeps files alive for as long as this layer is used.
  explicit LockedFiles(FileSystem& files) : files_(files) {}

  // Not locked, since it is const and cannot touch mutex_. It hands back a reference into the
  // wrapped layer's map, and reading that map is not serialized with the other calls.
  const DriveMap& Drives() const override { return files_.Drives(); }
  bool FileExists(const std::string& path) override {
    return Locked([&] { return files_.FileExists(path); });
  }
  bool DirectoryExists(const std::string& path) override {
    return Locked([&] { return files_.DirectoryExists(path); });
  }
  std::error_code DeleteFile(const std::string& path) override {
    return Locked([&] { return files_.DeleteFile(path); });
  }
  std::error_code DeletePicked(const std::string& path, const NameIdentity& picked) override {
    return Locked([&] { return files_.DeletePicked(path, picked); });
  }
  std::error_code OpenExisting(const std::string& path, FileHandle& file) override {
    return Locked([&] { return files_.OpenExisting(path, file); });
  }
  std::error_code OpenFiller(const std::string& path, FillerOpen mode, FileHandle& file) override {
    return Locked([&] { return files_.OpenFiller(path, mode, file); });
  }
  std::error_code IdentifyName(const std::string& path, NameIdentity& identity) override {
    return Locked([&] { return files_.IdentifyName(path, identity); });
  }
  std::error_code IdentifyFile(FileHandle file, FileId& identity, std::uint64_t& links) override {
    return Locked([&] { return files_.IdentifyFile(file, identity, links); });
  }
  std::int64_t FileSize(FileHandle file) override {
    return Locked([&] { return files_.FileSize(file); });
  }
  std::error_code TryWriteAt(FileHandle file, std::int64_t offset, const void* data, std::size_t size) override {
    // Concurrent overwrites meet here: each write finishes in the wrapped layer before any other
    // thread's call begins, so a double that keeps plain state sees them strictly in turn.
    return Locked([&] { return files_.TryWriteAt(file, offset, data, size); });
  }
  std::error_code TrySync(FileHandle file) override {
    return Locked([&] { return files_.TrySync(file); });
  }
  std::error_code TryClose(FileHandle file) override {
    return Locked([&] { return files_.TryClose(file); });
  }
  std::error_code OpenReadBack(FileHandle file, FileHandle& reader) override {
    return Locked([&] { return files_.OpenReadBack(file, reader); });
  }
  std::error_code TryReadAt(FileHandle file, std::int64_t offset, void* data, std::size_t size) override {
    return Locked([&] { return files_.TryReadAt(file, offset, data, size); });
  }
  std::string FileSystemName(FileHandle file) override {
    return Locked([&] { return files_.FileSystemName(file); });
  }
  std::optional<std::vector<Extent>> FileExtents(FileHandle file) override {
    return Locked([&] { return files_.FileExtents(file); });
  }
  std::optional<MetadataSpace> DescribeMetadata(int drive) override {
    return Locked([&] { return files_.DescribeMetadata(drive); });
  }
  std::optional<std::int64_t> LogBytesWritten(int drive) override {
    return Locked([&] { return files_.LogBytesWritten(drive); });
  }
  std::error_code CommitDrive(int drive) override {
    return Locked([&] { return files_.CommitDrive(drive); });
  }
  std::error_code SetFillerAttribute(FileHandle file, int index, const void* data, std::size_t size) override {
    return Locked([&] { return files_.SetFillerAttribute(file, index, data, size); });
  }
  std::error_code TrimFreeSpace(int drive) override {
    return Locked([&] { return files_.TrimFreeSpace(drive); });
  }
  std::optional<int> GetAttributes(const std::string& path) override {
    return Locked([&] { return files_.GetAttributes(path); });
  }
  std::error_code SetAttributes(const std::string& path, int attributes) override {
    return Locked([&] { return files_.SetAttributes(path, attributes); });
  }
  bool HeldInMemory(FileHandle file) override {
    return Locked([&] { return files_.HeldInMemory(file); });
  }
  std::optional<std::int64_t> DiskFree(int drive) override {
    return Locked([&] { return files_.DiskFree(drive); });
  }
  std::optional<DriveReach> ReachOf(int drive) override {
    return Locked([&] { return files_.ReachOf(drive); });
  }
  std::error_code ListDirectory(const std::string& directory, std::vector<DirEntry>& entries) override {
    return Locked([&] { return files_.ListDirectory(directory, entries); });
  }
  std::error_code OpenFolder(const std::string& path, FileHandle& folder) override {
    return Locked([&] { return files_.OpenFolder(path, folder); });
  }
  std::error_code OpenSubfolder(FileHandle folder, const std::string& name, FileHandle& subfolder) override {
    return Locked([&] { return files_.OpenSubfolder(folder, name, subfolder); });
  }
  std::error_code ListFolder(FileHandle folder, std::vector<FolderEntry>& entries) override {
    return Locked([&] { return files_.ListFolder(folder, entries); });
  }
  // Forwards exactly the parameters named in this override's signature, and the wrapped layer's
  // OpenInFolder is called with those same ones.
  std::error_code OpenInFolder(FileHandle folder, const std::string& name, FileHandle& file) override {
    return Locked([&] { return files_.OpenInFolder(folder, name, file); });
  }
  std::error_code ClearReadOnlyInFolder(FileHandle folder, const std::string& name, const FileId& file) override {
    return Locked([&] { return files_.ClearReadOnlyInFolder(folder, name, file); });
  }
  std::error_code RemoveFromFolder(FileHandle folder, const std::string& name, const FileId& entry,
                                   bool directory) override {
    return Locked([&] { return files_.RemoveFromFolder(folder, name, entry, directory); });
  }
  std::optional<std::string> GetCurrentDir() override {
    return Locked([&] { return files_.GetCurrentDir(); });
  }
  void SetCurrentDir(const std::string& directory) override {
    // Written without return, as the lambda yields void; Locked still holds the lock across the
    // call.
    Locked([&] { files_.SetCurrentDir(directory); });
  }

 private:
  // A reference, set once in the constructor, that is never reseated or released.
  FileSystem& files_;
  // One mutex covers every call. Because std::mutex is not recursive, the wrapped layer must not
  // call back into this object on the same thread while one of its calls is under way.
  std::mutex mutex_;
};

}  // namespace kw::testing
