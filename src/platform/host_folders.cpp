// The host file layer's calls for the walk of a folder: everything through
// directory descriptors, nothing through a link, no device, FIFO or socket
// ever opened.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host_file_system.h"

namespace kw {

namespace {

// A directory is opened for reading its entries; O_NONBLOCK and O_NOCTTY
// keep an open that meets something else (refused by O_DIRECTORY before any
// driver sees it) from waiting or taking a terminal.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

FileId IdOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

FolderEntry::Kind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FolderEntry::Kind::kFile;
  if (S_ISDIR(mode)) return FolderEntry::Kind::kDirectory;
  if (S_ISLNK(mode)) return FolderEntry::Kind::kLink;
  if (S_ISFIFO(mode)) return FolderEntry::Kind::kFifo;
  if (S_ISSOCK(mode)) return FolderEntry::Kind::kSocket;
  return FolderEntry::Kind::kDevice;
}

// A name of one component: never "", ".", ".." or one holding a slash.
bool IsEntryName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::error_code Opened(int fd, FileHandle& handle) {
  if (fd < 0) return SystemError(errno);
  handle = fd;
  return {};
}

}  // namespace

std::error_code HostFileSystem::OpenFolder(const std::string& path, FileHandle& folder) {
  folder = kNoFile;
  const auto host = HostPath(path);
  if (!host || host->empty()) return SystemError(ENOENT);
  return Opened(::open(host->c_str(), kFolderFlags), folder);
}

std::error_code HostFileSystem::OpenSubfolder(FileHandle folder, const std::string& name, FileHandle& subfolder) {
  subfolder = kNoFile;
  if (!IsEntryName(name)) return SystemError(ENOENT);
  return Opened(::openat(folder, name.c_str(), kFolderFlags), subfolder);
}

std::error_code HostFileSystem::ListFolder(FileHandle folder, std::vector<FolderEntry>& entries) {
  entries.clear();
  // A descriptor of its own, so that the folder's handle keeps its offset
  // and closedir does not close it.
  const int fd = ::openat(folder, ".", kFolderFlags);
  if (fd < 0) return SystemError(errno);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
  if (!dir) {
    const int error = errno;
    ::close(fd);
    return SystemError(error);
  }
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    entries.push_back({std::string(name), KindOf(st.st_mode), IdOf(st), static_cast<std::uint64_t>(st.st_nlink),
                       static_cast<std::int64_t>(st.st_size), (st.st_mode & S_IWUSR) == 0});
    errno = 0;
  }
  if (errno != 0) return SystemError(errno);
  return {};
}

std::error_code HostFileSystem::OpenInFolder(FileHandle folder, const FolderEntry& listed, FileHandle& file,
                                             std::int64_t& size) {
  file = kNoFile;
  const std::string& name = listed.name;
  if (!IsEntryName(name)) return SystemError(ENOENT);
  // Looked at first: only a regular file is opened at all, and only the one
  // listed.
  struct stat entry;
  if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return SystemError(errno);
  if (S_ISDIR(entry.st_mode)) return SystemError(EISDIR);
  if (!S_ISREG(entry.st_mode)) return SystemError(ENXIO);
  if (IdOf(entry) != listed.id) return SystemError(ESTALE);
  // A read-only file refuses writing, also for root.
  if ((entry.st_mode & S_IWUSR) == 0) return SystemError(EACCES);
  const int fd = ::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return SystemError(errno);
  // Whatever the open met must be what was looked at: a FIFO or device
  // swapped in between is closed before any I/O. A name added or removed
  // since the listing makes it another question than the one answered.
  struct stat st;
  std::error_code mismatch;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || IdOf(st) != IdOf(entry)) mismatch = SystemError(ENXIO);
  else if (static_cast<std::uint64_t>(st.st_nlink) != listed.links) mismatch = SystemError(ESTALE);
  if (mismatch) {
    ::close(fd);
    return mismatch;
  }
  file = fd;
  size = static_cast<std::int64_t>(st.st_size);
  return {};
}

std::error_code HostFileSystem::ClearReadOnlyInFolder(FileHandle folder, const std::string& name,
                                                      const FileId& file) {
  if (!IsEntryName(name)) return SystemError(ENOENT);
  // A handle of the entry itself, no link followed and nothing opened for
  // I/O; its mode is changed through it, so a swap after the check changes
  // nothing else.
  const int fd = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return SystemError(errno);
  struct stat st;
  std::error_code result;
  if (::fstat(fd, &st) != 0) {
    result = SystemError(errno);
  } else if (!S_ISREG(st.st_mode) || IdOf(st) != file) {
    result = SystemError(ENOENT);
  } else if ((st.st_mode & S_IWUSR) == 0) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::chmod(self.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) result = SystemError(errno);
  }
  ::close(fd);
  return result;
}

std::error_code HostFileSystem::RemoveFromFolder(FileHandle folder, const std::string& name, const FileId& entry,
                                                 bool directory) {
  if (!IsEntryName(name)) return SystemError(ENOENT);
  struct stat st;
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return SystemError(errno);
  if (IdOf(st) != entry || S_ISDIR(st.st_mode) != directory) return SystemError(ENOENT);
  // A read-only file refuses deletion, also for root.
  if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return SystemError(EACCES);
  if (::unlinkat(folder, name.c_str(), directory ? AT_REMOVEDIR : 0) != 0) return SystemError(errno);
  return {};
}

}  // namespace kw
