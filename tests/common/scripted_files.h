#pragma once
// A file system for tests that keeps no data and mounts nothing: files are
// names with a size, a count of the blocks written since they were created
// and an identity; every call is logged per path, and the calls of one kind
// fail on request (Fault), so that a test can make the third sync or the
// first close fail without a real device. Paths are only names: no drive is
// looked up, and "d:\unused1.tmp" is a different name from "D:\unused1.tmp".
// Directories are what the paths of the files imply, plus the drives' roots;
// the current directory is a name too, so that a window can browse them. A
// directory is named with its drive letter in upper case, as the host layer
// names the current directory: browsing finds files named that way.
//
// One call at a time goes through (a lock), so that several threads may
// overwrite files on it at once; a test that reads its state while they run
// does so inside Locked.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/drive_map.h"
#include "platform/file_system.h"
#include "platform/io_error.h"

namespace kw::testing {

enum class Call {
  kCreate,
  kReopen,
  kRecreate,
  kOpen,
  kWrite,
  kSync,
  kClose,
  kDelete,
  kCreateNew,
  kAttribute,
  kCommit,
  kTrim,
  kExtentMap
};

inline const char* CallName(Call call) {
  switch (call) {
    case Call::kCreate:
      return "create";
    case Call::kReopen:
      return "reopen";
    case Call::kRecreate:
      return "recreate";
    case Call::kOpen:
      return "open";
    case Call::kWrite:
      return "write";
    case Call::kSync:
      return "sync";
    case Call::kClose:
      return "close";
    case Call::kDelete:
      return "delete";
    case Call::kCreateNew:
      return "create new";
    case Call::kAttribute:
      return "attribute";
    case Call::kCommit:
      return "commit";
    case Call::kTrim:
      return "trim";
    case Call::kExtentMap:
      return "extent map";
  }
  return "?";
}

// Calls first to first + times - 1 (counted from 1) of one kind fail with
// error. A fault of one path counts that path's calls alone and refuses them
// before they reach the file, as a layer above it would: the call is neither
// logged nor done (a close all the same releases the file first). A failed
// extent map reads as none.
struct Fault {
  Call call;
  int first;
  int error;
  int times = 1;
  std::string path = {};  // empty: the calls of every path, counted together
  static constexpr int kEveryOneOn = std::numeric_limits<int>::max() / 2;
};

class ScriptedFiles final : public FileSystem {
 public:
  explicit ScriptedFiles(DriveMap drives = DriveMap()) : drives_(std::move(drives)) {}

  struct File {
    std::int64_t size = 0;
    std::int64_t blocks = 0;  // written since it was last created
    bool synced = true;       // nothing written since the last sync
    bool link = false;        // something that must not be opened as a filler file
    bool createdByWipe = false;
    bool reopened = false;    // the last open of it was a successful reopening
    std::uint64_t inode = 0;  // 0: given one when first opened
  };

  // The free-space wipe calls only what it needs; with this set every other
  // call fails the test.
  bool onlyFreeSpaceCalls = false;

  std::optional<std::int64_t> freeBytes = 0;  // none: they cannot be read
  // What of the drive's free space the process cannot reach; none: the
  // drive cannot be read.
  std::optional<DriveReach> reach = DriveReach{};
  int askedDrive = -99;
  std::vector<Fault> faults;
  std::map<std::string, File> files;
  // Per path, the calls in order; a run of writes reads "write xN".
  std::map<std::string, std::vector<std::string>> log;
  std::vector<std::string> deleted;
  // Blocks in each file when it was last closed after being written.
  std::map<std::string, std::int64_t> closedBlocks;
  // Files closed after a write without a sync since.
  std::vector<std::string> closedUnsynced;
  std::map<Call, int> calls;
  int repeatedBlocks = 0;  // writes whose bytes start like the previous write's
  int outOfRangeBlocks = 0;

  // What the drive tells of its metadata; none: nothing (as tmpfs).
  std::optional<MetadataSpace> metadata;
  // Bytes its log takes per commit; 0: it does not tell what it has written.
  std::int64_t logBytesPerCommit = 0;
  std::int64_t logWritten = 0;
  // The calls on the drive as a whole and on the entries' attributes, in
  // order: "commit", "trim", "attribute <index>"; and "delete <path>" and
  // "create new <path>" interleaved, so that a test sees the order of the
  // phases.
  std::vector<std::string> steps;
  std::vector<int> trimmedDrives;
  // Every file as tmpfs keeps it, in memory alone.
  bool heldInMemory = false;
  // Runs at every drive call and attribute, with the call's name.
  std::function<void(const std::string&)> onStep;

  bool AnyOpen() const {
    const std::lock_guard lock(mutex_);
    return !open_.empty();
  }

  // Runs call under the lock of the calls, for a test that reads or changes
  // the state while other threads call.
  template <typename F>
  auto Locked(F call) {
    const std::lock_guard lock(mutex_);
    return call();
  }
  // A file of size bytes at path, and the calls logged on path so far.
  void AddFile(const std::string& path, std::int64_t size) {
    Locked([&] { files[path].size = size; });
  }
  std::vector<std::string> LogOf(const std::string& path) {
    return Locked([&] { return log[path]; });
  }

  // The paths of the files there are now.
  std::vector<std::string> Paths() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [path, file] : files) out.push_back(path);
    return out;
  }

  const DriveMap& Drives() const override { return drives_; }

  bool FileExists(const std::string& path) override {
    const std::lock_guard lock(mutex_);
    const auto found = files.find(path);
    return found != files.end() && !found->second.link;
  }
  bool DirectoryExists(const std::string& path) override {
    const std::lock_guard lock(mutex_);
    if (onlyFreeSpaceCalls) return Unexpected("DirectoryExists");
    const std::string directory = DirectoryName(path);
    if (directory.size() == 2 && directory[1] == ':' && drives_.Find(directory[0]) != nullptr) return true;
    return std::any_of(files.begin(), files.end(),
                       [&](const auto& file) { return file.first.starts_with(directory + "\\"); });
  }

  // The overwrite's open: an existing file that is no link.
  std::error_code OpenExisting(const std::string& path, FileHandle& handle) override {
    const std::lock_guard lock(mutex_);
    handle = kNoFile;
    if (onlyFreeSpaceCalls) return Unexpected("OpenExisting"), SystemError(EPERM);
    if (const int error = PathFault(path, Call::kOpen)) return SystemError(error);
    Log(path, Call::kOpen);
    if (const int error = FaultFor(Call::kOpen)) return SystemError(error);
    const auto found = files.find(path);
    if (found == files.end()) return SystemError(ENOENT);
    if (found->second.link) return SystemError(ENXIO);
    handle = Open(path);
    return {};
  }
  std::int64_t FileSize(FileHandle handle) override {
    const std::lock_guard lock(mutex_);
    if (onlyFreeSpaceCalls) return Unexpected("FileSize"), 0;
    return files[PathOf(handle)].size;
  }
  std::error_code IdentifyName(const std::string& path, NameIdentity& identity) override {
    const std::lock_guard lock(mutex_);
    if (onlyFreeSpaceCalls) return Unexpected("IdentifyName"), SystemError(EPERM);
    const auto found = files.find(path);
    if (found == files.end()) return SystemError(ENOENT);
    const FileId id{1, InodeOf(found->second)};
    identity = {id, id, {1, 1}};
    return {};
  }
  std::error_code IdentifyFile(FileHandle handle, FileId& identity, std::uint64_t& links) override {
    const std::lock_guard lock(mutex_);
    if (onlyFreeSpaceCalls) return Unexpected("IdentifyFile"), SystemError(EPERM);
    if (const auto folder = folders_.find(handle); folder != folders_.end()) {
      identity = {1, FolderInode(folder->second)};
      links = 2;
      return {};
    }
    identity = {1, InodeOf(files[PathOf(handle)])};
    links = 1;
    return {};
  }
  // No map of extents is kept, as on tmpfs.
  std::optional<std::vector<Extent>> FileExtents(FileHandle handle) override {
    const std::lock_guard lock(mutex_);
    if (onlyFreeSpaceCalls) Unexpected("FileExtents");
    static_cast<void>(FaultFor(Call::kExtentMap));  // counted
    static_cast<void>(PathFault(PathOf(handle), Call::kExtentMap));
    return std::nullopt;
  }
  // No bytes are kept, so there are none to read back.
  std::error_code OpenReadBack(FileHandle handle, FileHandle& reader) override {
    const std::lock_guard lock(mutex_);
    if (onlyFreeSpaceCalls) Unexpected("OpenReadBack");
    PathOf(handle);
    reader = kNoFile;
    return {};
  }
  std::error_code TryReadAt(FileHandle, std::int64_t, void*, std::size_t) override {
    const std::lock_guard lock(mutex_);
    Unexpected("TryReadAt");
    return SystemError(EBADF);
  }
  std::string FileSystemName(FileHandle) override { return "scripted"; }
  // As on a disk (overwrites of these files may be under way together),
  // unless heldInMemory says otherwise.
  bool HeldInMemory(FileHandle) override {
    const std::lock_guard lock(mutex_);
    if (onlyFreeSpaceCalls) Unexpected("HeldInMemory");
    return heldInMemory;
  }
  // No file is read-only here: clearing the bit changes nothing.
  std::optional<int> GetAttributes(const std::string& path) override {
    const std::lock_guard lock(mutex_);
    if (onlyFreeSpaceCalls) return Unexpected("GetAttributes"), std::nullopt;
    if (const auto found = files.find(path); found != files.end())
      return found->second.link ? kAttrSystem : kAttrArchive;
    if (DirectoryExists(path)) return kAttrDirectory;
    return std::nullopt;
  }
  std::error_code SetAttributes(const std::string& path, int) override {
    const std::lock_guard lock(mutex_);
    if (onlyFreeSpaceCalls) return Unexpected("SetAttributes"), SystemError(EPERM);
    return GetAttributes(path) ? std::error_code() : SystemError(ENOENT);
  }
  // The files directly in the directory, and one entry for each directory
  // that holds files further down.
  std::error_code ListDirectory(const std::string& path, std::vector<DirEntry>& entries) override {
    const std::lock_guard lock(mutex_);
    entries.clear();
    if (onlyFreeSpaceCalls) return Unexpected("ListDirectory"), std::error_code{};
    if (!DirectoryExists(path)) return SystemError(ENOENT);
    const std::string prefix = DirectoryName(path) + "\\";
    std::set<std::string> directories;
    for (const auto& [name, file] : files) {
      if (!name.starts_with(prefix)) continue;
      const std::string rest = name.substr(prefix.size());
      const auto slash = rest.find('\\');
      if (slash == std::string::npos) {
        entries.push_back({rest, file.link ? kAttrSystem : kAttrArchive});
      } else if (directories.insert(rest.substr(0, slash)).second) {
        entries.push_back({rest.substr(0, slash), kAttrDirectory});
      }
    }
    return {};
  }
  // Folders are the directories the files' paths imply: each has an
  // identity of its own, and one that holds no file is gone.
  std::error_code OpenFolder(const std::string& path, FileHandle& folder) override {
    const std::lock_guard lock(mutex_);
    folder = kNoFile;
    if (files.count(path) != 0) return SystemError(ENOTDIR);
    if (!DirectoryExists(path)) return SystemError(ENOENT);
    folder = nextHandle_++;
    folders_[folder] = DirectoryName(path);
    return {};
  }
  std::error_code OpenSubfolder(FileHandle folder, const std::string& name, FileHandle& subfolder) override {
    const std::lock_guard lock(mutex_);
    return OpenFolder(FolderPath(folder) + "\\" + name, subfolder);
  }
  std::error_code ListFolder(FileHandle folder, std::vector<FolderEntry>& entries) override {
    const std::lock_guard lock(mutex_);
    entries.clear();
    const std::string path = FolderPath(folder);
    std::vector<DirEntry> listed;
    if (const std::error_code error = ListDirectory(path, listed)) return error;
    for (const DirEntry& entry : listed) {
      const std::string full = path + "\\" + entry.name;
      if ((entry.attributes & kAttrDirectory) != 0) {
        entries.push_back({entry.name, FolderEntry::Kind::kDirectory, {1, FolderInode(full)}, 2, 0, false});
      } else {
        File& file = files[full];
        entries.push_back({entry.name,
                           file.link ? FolderEntry::Kind::kLink : FolderEntry::Kind::kFile,
                           {1, InodeOf(file)},
                           1,
                           file.size,
                           false});
      }
    }
    return {};
  }
  std::error_code OpenInFolder(FileHandle folder, const FolderEntry& listed, FileHandle& file,
                               std::int64_t& size) override {
    const std::lock_guard lock(mutex_);
    file = kNoFile;
    const std::string path = FolderPath(folder) + "\\" + listed.name;
    if (const auto found = files.find(path); found != files.end() && FileId{1, InodeOf(found->second)} != listed.id)
      return SystemError(ESTALE);
    if (const std::error_code error = OpenExisting(path, file)) return error;
    size = files.at(path).size;
    return {};
  }
  std::error_code ClearReadOnlyInFolder(FileHandle folder, const std::string& name, const FileId& file) override {
    const std::lock_guard lock(mutex_);
    const auto found = files.find(FolderPath(folder) + "\\" + name);
    if (found == files.end() || FileId{1, InodeOf(found->second)} != file) return SystemError(ENOENT);
    return {};
  }
  std::error_code RemoveFromFolder(FileHandle folder, const std::string& name, const FileId& entry,
                                   bool directory) override {
    const std::lock_guard lock(mutex_);
    const std::string path = FolderPath(folder) + "\\" + name;
    if (directory) {
      if (FileId{1, FolderInode(path)} != entry) return SystemError(ENOENT);
      return DirectoryExists(path) ? SystemError(ENOTEMPTY) : std::error_code{};
    }
    const auto found = files.find(path);
    if (found == files.end() || FileId{1, InodeOf(found->second)} != entry) return SystemError(ENOENT);
    return DeleteFile(path);
  }

  std::optional<std::string> GetCurrentDir() override {
    const std::lock_guard lock(mutex_);
    if (onlyFreeSpaceCalls) return Unexpected("GetCurrentDir"), std::nullopt;
    return currentDir_;
  }
  void SetCurrentDir(const std::string& path) override {
    const std::lock_guard lock(mutex_);
    if (onlyFreeSpaceCalls) return static_cast<void>(Unexpected("SetCurrentDir"));
    if (!DirectoryExists(path)) throw IoError(ENOENT);
    std::string directory = DirectoryName(path);
    if (directory.size() == 2) directory += '\\';
    currentDir_ = directory;
  }

  std::optional<std::int64_t> DiskFree(int drive) override {
    const std::lock_guard lock(mutex_);
    askedDrive = drive;
    return freeBytes;
  }

  std::optional<DriveReach> ReachOf(int) override { return reach; }
  std::optional<MetadataSpace> DescribeMetadata(int) override { return metadata; }
  std::optional<std::int64_t> LogBytesWritten(int) override {
    const std::lock_guard lock(mutex_);
    if (logBytesPerCommit == 0) return std::nullopt;
    return logWritten;
  }
  std::error_code CommitDrive(int) override {
    const std::lock_guard lock(mutex_);
    Step("commit");
    if (const int error = FaultFor(Call::kCommit)) return SystemError(error);
    logWritten += logBytesPerCommit;
    return {};
  }
  std::error_code SetFillerAttribute(FileHandle handle, int index, const void*, std::size_t size) override {
    const std::lock_guard lock(mutex_);
    PathOf(handle);
    Step("attribute " + std::to_string(index));
    if (const int error = FaultFor(Call::kAttribute)) return SystemError(error);
    attributeBytes += static_cast<std::int64_t>(size);
    return {};
  }
  std::error_code TrimFreeSpace(int drive) override {
    const std::lock_guard lock(mutex_);
    Step("trim");
    trimmedDrives.push_back(drive);
    if (const int error = FaultFor(Call::kTrim)) return SystemError(error);
    return {};
  }
  std::int64_t attributeBytes = 0;  // set on entries so far

  std::error_code OpenFiller(const std::string& path, FillerOpen mode, FileHandle& handle) override {
    const std::lock_guard lock(mutex_);
    const auto found = files.find(path);
    Call call = Call::kReopen;
    if (mode == FillerOpen::kCreate)
      call = found != files.end() && found->second.reopened ? Call::kRecreate : Call::kCreate;
    if (mode == FillerOpen::kCreateNew) call = Call::kCreateNew;
    if (const int error = PathFault(path, call)) return SystemError(error);
    Log(path, call);
    if (found != files.end()) found->second.reopened = false;
    if (const int error = FaultFor(call)) return SystemError(error);
    if (call == Call::kCreateNew) {
      if (found != files.end()) return SystemError(EEXIST);
      Step("create new " + path);
    }
    if (found != files.end() && found->second.link) return SystemError(ELOOP);
    if (mode == FillerOpen::kReopen) {
      if (found == files.end()) return SystemError(ENOENT);
      found->second.reopened = true;
    } else {
      File& file = files[path];
      file.size = 0;
      file.blocks = 0;
      file.synced = true;
      file.createdByWipe = true;
    }
    handle = Open(path);
    return {};
  }

  std::error_code TryWriteAt(FileHandle handle, std::int64_t offset, const void* data, std::size_t size) override {
    const std::lock_guard lock(mutex_);
    const std::string& path = PathOf(handle);
    if (const int error = PathFault(path, Call::kWrite)) return SystemError(error);
    Log(path, Call::kWrite);
    if (const int error = FaultFor(Call::kWrite)) return SystemError(error);
    File& file = files[path];
    EXPECT_EQ(size, std::size_t{32768}) << "whole blocks only";
    // A filler file grows block by block; a file overwritten is rewritten
    // from its start.
    if (file.createdByWipe) {
      EXPECT_EQ(offset, file.size) << "every block goes to the end of " << path;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (file.blocks == 0) {
      // The first block of every file is checked whole.
      if (!std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b >= 1 && b <= 240; })) ++outOfRangeBlocks;
    }
    if (std::memcmp(previousHead_, bytes, sizeof previousHead_) == 0) ++repeatedBlocks;
    std::memcpy(previousHead_, bytes, sizeof previousHead_);
    file.size = std::max(file.size, offset + static_cast<std::int64_t>(size));
    ++file.blocks;
    file.synced = false;
    return {};
  }

  std::error_code TrySync(FileHandle handle) override {
    const std::lock_guard lock(mutex_);
    const std::string& path = PathOf(handle);
    if (const int error = PathFault(path, Call::kSync)) return SystemError(error);
    Log(path, Call::kSync);
    files[path].synced = true;  // asked for, whatever it reports
    return SystemError(FaultFor(Call::kSync));
  }

  std::error_code TryClose(FileHandle handle) override {
    const std::lock_guard lock(mutex_);
    if (folders_.erase(handle) != 0) return {};
    const std::string path = PathOf(handle);
    open_.erase(handle);  // released even when closing reports an error
    Log(path, Call::kClose);
    File& file = files[path];
    if (file.blocks > 0) {
      if (!file.synced) closedUnsynced.push_back(path);
      closedBlocks[path] = file.blocks;
    }
    const int error = FaultFor(Call::kClose);
    if (const int pathError = PathFault(path, Call::kClose)) return SystemError(pathError);
    return SystemError(error);
  }

  std::error_code DeleteFile(const std::string& path) override {
    const std::lock_guard lock(mutex_);
    if (const int error = PathFault(path, Call::kDelete)) return SystemError(error);
    Log(path, Call::kDelete);
    if (const int error = FaultFor(Call::kDelete)) return SystemError(error);
    const auto found = files.find(path);
    if (found == files.end()) return SystemError(ENOENT);
    if (onlyFreeSpaceCalls) {
      EXPECT_TRUE(found->second.createdByWipe) << "the wipe deletes only what it created: " << path;
    }
    files.erase(found);
    deleted.push_back(path);
    steps.push_back("delete " + path);
    return {};
  }
  // Names carry no directories of their own here: the file is the picked one
  // when it is the very file (its identity) it was when picked.
  std::error_code DeletePicked(const std::string& path, const NameIdentity& picked) override {
    const std::lock_guard lock(mutex_);
    if (onlyFreeSpaceCalls) return Unexpected("DeletePicked"), SystemError(EPERM);
    const auto found = files.find(path);
    if (found != files.end() && FileId{1, InodeOf(found->second)} != picked.file) {
      Log(path, Call::kDelete);
      return SystemError(ENOENT);
    }
    return DeleteFile(path);
  }

 private:
  // "d:\sub\" as "D:\sub", a root as "D:" (the letter in upper case).
  static std::string DirectoryName(std::string path) {
    if (path.size() >= 2 && path[1] == ':')
      path[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    while (!path.empty() && path.back() == '\\') path.pop_back();
    return path;
  }

  void Step(const std::string& what) {
    steps.push_back(what);
    if (onStep) onStep(what);
  }

  bool Unexpected(const char* what) {
    ADD_FAILURE() << "not expected to be called here: " << what;
    return false;
  }

  FileHandle Open(const std::string& path) {
    const FileHandle handle = nextHandle_++;
    open_[handle] = path;
    return handle;
  }

  std::uint64_t InodeOf(File& file) {
    if (file.inode == 0) file.inode = nextInode_++;
    return file.inode;
  }

  const std::string& PathOf(FileHandle handle) {
    const auto found = open_.find(handle);
    if (found == open_.end()) {
      ADD_FAILURE() << "handle " << handle << " is not open";
      throw IoError(EBADF);
    }
    return found->second;
  }

  static bool Counts(const Fault& fault, int count) {
    return count >= fault.first && count < fault.first + fault.times;
  }
  int FaultFor(Call call) {
    const int count = ++calls[call];
    for (const Fault& fault : faults)
      if (fault.path.empty() && fault.call == call && Counts(fault, count)) return fault.error;
    return 0;
  }
  // Counted only where a fault names the path.
  int PathFault(const std::string& path, Call call) {
    int error = 0;
    bool named = false;
    for (const Fault& fault : faults) named = named || (fault.call == call && fault.path == path);
    if (!named) return 0;
    const int count = ++pathCalls_[{path, call}];
    for (const Fault& fault : faults)
      if (error == 0 && fault.call == call && fault.path == path && Counts(fault, count)) error = fault.error;
    return error;
  }

  void Log(const std::string& path, Call call) {
    auto& entries = log[path];
    if (call == Call::kWrite) {
      if (!entries.empty() && entries.back().starts_with("write x")) {
        entries.back() = "write x" + std::to_string(std::stoll(entries.back().substr(7)) + 1);
        return;
      }
      entries.push_back("write x1");
      return;
    }
    entries.push_back(CallName(call));
  }

  mutable std::recursive_mutex mutex_;  // a call may make another (GetAttributes asks DirectoryExists)
  std::map<std::pair<std::string, Call>, int> pathCalls_;
  const std::string& FolderPath(FileHandle handle) {
    const auto found = folders_.find(handle);
    if (found == folders_.end()) {
      ADD_FAILURE() << "handle " << handle << " is no open folder";
      throw IoError(EBADF);
    }
    return found->second;
  }
  std::uint64_t FolderInode(const std::string& path) {
    auto [found, added] = folderInodes_.try_emplace(DirectoryName(path), 0);
    if (added) found->second = nextInode_++;
    return found->second;
  }

  DriveMap drives_;
  std::map<FileHandle, std::string> folders_;  // open folder handles
  std::map<std::string, std::uint64_t> folderInodes_;
  std::optional<std::string> currentDir_;  // none until a directory is made current
  std::map<FileHandle, std::string> open_;
  FileHandle nextHandle_ = 3;
  std::uint64_t nextInode_ = 100;
  std::uint8_t previousHead_[16] = {};
};

}  // namespace kw::testing
