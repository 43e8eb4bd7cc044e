#pragma once
// The one file layer tests hook into: every call goes to the layer beneath
// (this machine's files through a drive map, or any other layer such as
// ScriptedFiles), unless the test has set a function for that call in `on`.
// The function replaces the call; it is handed the layer beneath as its first
// argument, so that it can count, fail, wait or change the answer and still
// forward:
//
//   files.on.TryWriteAt = [&](FileSystem& next, auto&&... args) {
//     ++writes;
//     return next.TryWriteAt(args...);
//   };
//
// Written with `auto&&... args` and `return next.Call(args...)`, a hook keeps
// compiling when the call's parameters or its way of answering change. The
// type of each hook follows the call's own declaration in FileSystem, so a new
// call of the file layer is added here once, and every test can hook it.
//
// The command under test calls the layer from its worker thread while the
// test's thread may set or clear a hook: each hook is read and set under a
// lock, and run outside it (a hook may block until the test lets it go on).
// What a hook counts or records is the test's own and must be shared safely
// where the test reads it while the command runs.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/drive_map.h"
#include "platform/file_system.h"
#include "platform/host_file_system.h"

namespace kw::testing {

// A function that replaces one call of the file layer with signature R(A...).
template <typename Signature>
class FileHook;

template <typename R, typename... A>
class FileHook<R(A...)> {
 public:
  using Function = std::function<R(FileSystem& next, A...)>;

  FileHook() = default;
  FileHook(const FileHook&) = delete;
  FileHook& operator=(const FileHook&) = delete;

  // Sets the hook; an empty function (or nullptr) clears it.
  template <typename F>
  FileHook& operator=(F&& function) {
    Function wrapped(std::forward<F>(function));
    std::shared_ptr<const Function> next = wrapped ? std::make_shared<const Function>(std::move(wrapped)) : nullptr;
    const std::lock_guard<std::mutex> lock(mutex_);
    function_ = std::move(next);
    return *this;
  }

  explicit operator bool() const { return Get() != nullptr; }

  // The function set now, kept alive while it runs even when it is replaced.
  std::shared_ptr<const Function> Get() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return function_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Function> function_;
};

namespace detail {
template <typename Member>
struct CallSignature;
template <typename R, typename... A>
struct CallSignature<R (FileSystem::*)(A...)> {
  using type = R(A...);
};
}  // namespace detail

// The hook of the FileSystem call `call`, with that call's signature.
// OpenPassWriter has none and is not passed on: the layer's own writer
// writes every block of the passes by TryWriteAt, where the hooks see it.
template <auto call>
using HookOf = FileHook<typename detail::CallSignature<decltype(call)>::type>;

// Open to doubles built on it (they set hooks in their constructors); the
// calls themselves are final, so that every double answers through `on`.
class HookedFiles : public FileSystem {
 public:
  // One hook per call of the file layer, named as the call.
  struct Hooks {
    HookOf<&FileSystem::FileExists> FileExists;
    HookOf<&FileSystem::DirectoryExists> DirectoryExists;
    HookOf<&FileSystem::DeleteFile> DeleteFile;
    HookOf<&FileSystem::DeletePicked> DeletePicked;
    HookOf<&FileSystem::OpenExisting> OpenExisting;
    HookOf<&FileSystem::OpenFiller> OpenFiller;
    HookOf<&FileSystem::IdentifyName> IdentifyName;
    HookOf<&FileSystem::IdentifyFile> IdentifyFile;
    HookOf<&FileSystem::FileSize> FileSize;
    HookOf<&FileSystem::TryWriteAt> TryWriteAt;
    HookOf<&FileSystem::TrySync> TrySync;
    HookOf<&FileSystem::TryClose> TryClose;
    HookOf<&FileSystem::OpenReadBack> OpenReadBack;
    HookOf<&FileSystem::TryReadAt> TryReadAt;
    HookOf<&FileSystem::FileSystemName> FileSystemName;
    HookOf<&FileSystem::FileExtents> FileExtents;
    HookOf<&FileSystem::DescribeMetadata> DescribeMetadata;
    HookOf<&FileSystem::LogBytesWritten> LogBytesWritten;
    HookOf<&FileSystem::CommitDrive> CommitDrive;
    HookOf<&FileSystem::SetFillerAttribute> SetFillerAttribute;
    HookOf<&FileSystem::TrimFreeSpace> TrimFreeSpace;
    HookOf<&FileSystem::HeldInMemory> HeldInMemory;
    HookOf<&FileSystem::GetAttributes> GetAttributes;
    HookOf<&FileSystem::SetAttributes> SetAttributes;
    HookOf<&FileSystem::DiskFree> DiskFree;
    HookOf<&FileSystem::ReachOf> ReachOf;
    HookOf<&FileSystem::ListDirectory> ListDirectory;
    HookOf<&FileSystem::OpenFolder> OpenFolder;
    HookOf<&FileSystem::OpenSubfolder> OpenSubfolder;
    HookOf<&FileSystem::ListFolder> ListFolder;
    HookOf<&FileSystem::OpenInFolder> OpenInFolder;
    HookOf<&FileSystem::ClearReadOnlyInFolder> ClearReadOnlyInFolder;
    HookOf<&FileSystem::RemoveFromFolder> RemoveFromFolder;
    HookOf<&FileSystem::GetCurrentDir> GetCurrentDir;
    HookOf<&FileSystem::SetCurrentDir> SetCurrentDir;
  };

  // This machine's files through drives.
  explicit HookedFiles(DriveMap drives = DriveMap())
      : host_(std::make_unique<HostFileSystem>(std::move(drives))), next_(*host_) {}
  // Another layer, which outlives this one.
  explicit HookedFiles(FileSystem& next) : next_(next) {}

  Hooks on;

  // The layer beneath.
  FileSystem& Next() { return next_; }
  // Another drive map from now on, for this machine's files (a test that
  // moves its drives).
  void SetDrives(DriveMap drives) { Host().SetDrives(std::move(drives)); }
  HostFileSystem& Host() {
    if (!host_) throw std::logic_error("HookedFiles: the layer beneath is not this machine's files");
    return *host_;
  }

  const DriveMap& Drives() const override { return next_.Drives(); }

  bool FileExists(const std::string& path) final { return Run(on.FileExists, &FileSystem::FileExists, path); }
  bool DirectoryExists(const std::string& path) final {
    return Run(on.DirectoryExists, &FileSystem::DirectoryExists, path);
  }
  std::error_code DeleteFile(const std::string& path) final {
    return Run(on.DeleteFile, &FileSystem::DeleteFile, path);
  }
  std::error_code DeletePicked(const std::string& path, const NameIdentity& picked) final {
    return Run(on.DeletePicked, &FileSystem::DeletePicked, path, picked);
  }
  std::error_code OpenExisting(const std::string& path, FileHandle& file) final {
    return Run(on.OpenExisting, &FileSystem::OpenExisting, path, file);
  }
  std::error_code OpenFiller(const std::string& path, FillerOpen mode, FileHandle& file) final {
    return Run(on.OpenFiller, &FileSystem::OpenFiller, path, mode, file);
  }
  std::error_code IdentifyName(const std::string& path, NameIdentity& identity) final {
    return Run(on.IdentifyName, &FileSystem::IdentifyName, path, identity);
  }
  std::error_code IdentifyFile(FileHandle file, FileId& identity, std::uint64_t& links) final {
    return Run(on.IdentifyFile, &FileSystem::IdentifyFile, file, identity, links);
  }
  std::int64_t FileSize(FileHandle file) final { return Run(on.FileSize, &FileSystem::FileSize, file); }
  std::error_code TryWriteAt(FileHandle file, std::int64_t offset, const void* data, std::size_t size) final {
    return Run(on.TryWriteAt, &FileSystem::TryWriteAt, file, offset, data, size);
  }
  std::error_code TrySync(FileHandle file) final { return Run(on.TrySync, &FileSystem::TrySync, file); }
  std::error_code TryClose(FileHandle file) final { return Run(on.TryClose, &FileSystem::TryClose, file); }
  std::error_code OpenReadBack(FileHandle file, FileHandle& reader) final {
    return Run(on.OpenReadBack, &FileSystem::OpenReadBack, file, reader);
  }
  std::error_code TryReadAt(FileHandle file, std::int64_t offset, void* data, std::size_t size) final {
    return Run(on.TryReadAt, &FileSystem::TryReadAt, file, offset, data, size);
  }
  std::string FileSystemName(FileHandle file) final {
    return Run(on.FileSystemName, &FileSystem::FileSystemName, file);
  }
  std::optional<std::vector<Extent>> FileExtents(FileHandle file) final {
    return Run(on.FileExtents, &FileSystem::FileExtents, file);
  }
  std::optional<MetadataSpace> DescribeMetadata(int drive) final {
    return Run(on.DescribeMetadata, &FileSystem::DescribeMetadata, drive);
  }
  std::optional<std::int64_t> LogBytesWritten(int drive) final {
    return Run(on.LogBytesWritten, &FileSystem::LogBytesWritten, drive);
  }
  std::error_code CommitDrive(int drive) final { return Run(on.CommitDrive, &FileSystem::CommitDrive, drive); }
  std::error_code SetFillerAttribute(FileHandle file, int index, const void* data, std::size_t size) final {
    return Run(on.SetFillerAttribute, &FileSystem::SetFillerAttribute, file, index, data, size);
  }
  std::error_code TrimFreeSpace(int drive) final { return Run(on.TrimFreeSpace, &FileSystem::TrimFreeSpace, drive); }
  std::optional<int> GetAttributes(const std::string& path) final {
    return Run(on.GetAttributes, &FileSystem::GetAttributes, path);
  }
  std::error_code SetAttributes(const std::string& path, int attributes) final {
    return Run(on.SetAttributes, &FileSystem::SetAttributes, path, attributes);
  }
  bool HeldInMemory(FileHandle file) final { return Run(on.HeldInMemory, &FileSystem::HeldInMemory, file); }
  std::optional<std::int64_t> DiskFree(int drive) final { return Run(on.DiskFree, &FileSystem::DiskFree, drive); }
  std::optional<DriveReach> ReachOf(int drive) final { return Run(on.ReachOf, &FileSystem::ReachOf, drive); }
  std::error_code ListDirectory(const std::string& directory, std::vector<DirEntry>& entries) final {
    return Run(on.ListDirectory, &FileSystem::ListDirectory, directory, entries);
  }
  std::error_code OpenFolder(const std::string& path, FileHandle& folder) final {
    return Run(on.OpenFolder, &FileSystem::OpenFolder, path, folder);
  }
  std::error_code OpenSubfolder(FileHandle folder, const std::string& name, FileHandle& subfolder) final {
    return Run(on.OpenSubfolder, &FileSystem::OpenSubfolder, folder, name, subfolder);
  }
  std::error_code ListFolder(FileHandle folder, std::vector<FolderEntry>& entries) final {
    return Run(on.ListFolder, &FileSystem::ListFolder, folder, entries);
  }
  std::error_code OpenInFolder(FileHandle folder, const FolderEntry& listed, FileHandle& file,
                               std::int64_t& size) final {
    return Run(on.OpenInFolder, &FileSystem::OpenInFolder, folder, listed, file, size);
  }
  std::error_code ClearReadOnlyInFolder(FileHandle folder, const std::string& name, const FileId& file) final {
    return Run(on.ClearReadOnlyInFolder, &FileSystem::ClearReadOnlyInFolder, folder, name, file);
  }
  std::error_code RemoveFromFolder(FileHandle folder, const std::string& name, const FileId& entry,
                                   bool directory) final {
    return Run(on.RemoveFromFolder, &FileSystem::RemoveFromFolder, folder, name, entry, directory);
  }
  std::optional<std::string> GetCurrentDir() final { return Run(on.GetCurrentDir, &FileSystem::GetCurrentDir); }
  void SetCurrentDir(const std::string& directory) final {
    return Run(on.SetCurrentDir, &FileSystem::SetCurrentDir, directory);
  }

 private:
  // The hook when one is set, else the layer beneath (its own override of call).
  template <typename R, typename... A, typename... P>
  R Run(const FileHook<R(A...)>& hook, R (FileSystem::*call)(A...), P&&... args) {
    if (const auto function = hook.Get()) return (*function)(next_, std::forward<P>(args)...);
    return (next_.*call)(std::forward<P>(args)...);
  }

  std::unique_ptr<HostFileSystem> host_;  // none when another layer lies beneath
  FileSystem& next_;
};

}  // namespace kw::testing
