#include "platform/host_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

#include "platform/drive_map.h"
#include "platform/io_error.h"
#include "platform/mapped_pass_writer.h"
#include "platform/paths.h"
#include "platform/picked_file.h"

namespace kw {

namespace {

constexpr int kOpenFlags = O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool OwnerMayWrite(const struct stat& st) { return (st.st_mode & S_IWUSR) != 0; }

int AttributesOf(const std::string& name, const struct stat& st) {
  int attributes = 0;
  if (!name.empty() && name[0] == '.') attributes |= kAttrHidden;
  if (S_ISDIR(st.st_mode)) {
    attributes |= kAttrDirectory;
  } else if (S_ISREG(st.st_mode)) {
    attributes |= kAttrArchive;
  } else {
    attributes |= kAttrSystem;
  }
  if (!OwnerMayWrite(st)) attributes |= kAttrReadOnly;
  return attributes;
}

std::string LastComponent(const std::string& hostPath) {
  const auto slash = hostPath.find_last_of('/');
  return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

FileId IdOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The directory that holds the entry hostPath names.
std::string ParentOf(const std::string& hostPath) {
  const auto slash = hostPath.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : hostPath.substr(0, slash);
}

// Opens the inode that pathFd (an O_PATH descriptor of hostPath, checked as
// `checked`) stands for, for reading and writing. Through /proc/self/fd that
// open touches no device and follows no swap of the name since. Where /proc
// is not there (a mount namespace without it), the name is opened once more,
// non-blocking, through a last link only when mayFollow is set and the name
// is one: whatever that open finds must be the inode checked, or it is closed
// again at once, before any I/O (a FIFO or device swapped in meanwhile).
std::error_code ReopenForWriting(int pathFd, const struct stat& checked, const std::string& hostPath, bool mayFollow,
                                 FileHandle& file) {
  const std::string self = "/proc/self/fd/" + std::to_string(pathFd);
  int fd = ::open(self.c_str(), kOpenFlags);
  if (fd < 0) {
    if (errno != ENOENT) return SystemError(errno);
    struct stat entry;
    const bool link = mayFollow && ::lstat(hostPath.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
    fd = ::open(hostPath.c_str(), kOpenFlags | (link ? 0 : O_NOFOLLOW));
    if (fd < 0) return SystemError(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_dev != checked.st_dev || st.st_ino != checked.st_ino) {
      ::close(fd);
      return SystemError(ENXIO);
    }
  }
  file = fd;
  return {};
}

// Why a file that is not a plain regular file with one name may not serve as filler.
std::error_code FillerRefusal(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return SystemError(ELOOP);
  if (S_ISDIR(st.st_mode)) return SystemError(EISDIR);
  if (!S_ISREG(st.st_mode)) return SystemError(ENXIO);
  if (st.st_nlink != 1) return SystemError(EMLINK);
  if (!OwnerMayWrite(st)) return SystemError(EACCES);
  return {};
}

static_assert(kExtentLast == FIEMAP_EXTENT_LAST && kExtentUnknown == FIEMAP_EXTENT_UNKNOWN &&
              kExtentDelalloc == FIEMAP_EXTENT_DELALLOC && kExtentEncoded == FIEMAP_EXTENT_ENCODED &&
              kExtentEncrypted == FIEMAP_EXTENT_DATA_ENCRYPTED && kExtentNotAligned == FIEMAP_EXTENT_NOT_ALIGNED &&
              kExtentInline == FIEMAP_EXTENT_DATA_INLINE && kExtentTail == FIEMAP_EXTENT_DATA_TAIL &&
              kExtentUnwritten == FIEMAP_EXTENT_UNWRITTEN && kExtentMerged == FIEMAP_EXTENT_MERGED &&
              kExtentShared == FIEMAP_EXTENT_SHARED);

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Calls each(directory's fd, entry) for every entry of the directory at
// hostPath that a program path can name: neither "." nor ".." and no
// backslash in its name. The error when the directory cannot be read.
template <typename Each>
std::error_code EachNameableEntry(const std::string& hostPath, Each each) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(hostPath.c_str()), ::closedir);
  if (!dir) return SystemError(errno);
  const int dirFd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name.find('\\') != std::string_view::npos) continue;
    each(dirFd, *entry);
  }
  return {};
}

}  // namespace

std::optional<std::string> HostFileSystem::HostPath(const std::string& programPath) const {
  if (HasDriveLetter(programPath)) return drives_.ToHost(programPath);
  std::string host;
  if (!programPath.empty() && programPath[0] == '\\') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return std::nullopt;
    const auto current = drives_.ToProgram(cwd);
    if (!current) return std::nullopt;
    return drives_.ToHost(current->substr(0, 2) + programPath);
  }
  for (char c : programPath) host += (c == '\\') ? '/' : c;
  return host;
}

bool HostFileSystem::FileExists(const std::string& path) {
  const auto host = HostPath(path);
  struct stat st;
  return host && !host->empty() && ::stat(host->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool HostFileSystem::DirectoryExists(const std::string& path) {
  const auto host = HostPath(path);
  struct stat st;
  return host && !host->empty() && ::stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::error_code HostFileSystem::DeleteFile(const std::string& path) {
  const auto host = HostPath(path);
  if (!host || host->empty()) return SystemError(ENOENT);
  struct stat st;
  if (::lstat(host->c_str(), &st) != 0) return SystemError(errno);
  if (S_ISDIR(st.st_mode)) return SystemError(EISDIR);
  // A read-only file refuses deletion, also for root.
  if (S_ISREG(st.st_mode) && !OwnerMayWrite(st)) return SystemError(EACCES);
  if (::unlink(host->c_str()) != 0) return SystemError(errno);
  return {};
}

std::error_code HostFileSystem::DeletePicked(const std::string& path, const NameIdentity& picked) {
  const auto host = HostPath(path);
  if (!host || host->empty()) return SystemError(ENOENT);
  const std::string name = LastComponent(*host);
  if (name.empty() || name == "." || name == "..") return SystemError(ENOENT);
  // The directory is resolved once; the check and the removal both work on
  // this descriptor, so a directory moved or replaced by a link after the
  // check cannot turn the removal to another directory's entry.
  const int directory = ::open(ParentOf(*host).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return SystemError(errno);
  FdCloser closer{directory};
  struct stat holder, entry;
  if (::fstat(directory, &holder) != 0) return SystemError(errno);
  if (::fstatat(directory, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return SystemError(errno);
  if (S_ISDIR(entry.st_mode)) return SystemError(EISDIR);
  NameIdentity now{IdOf(entry), IdOf(entry), IdOf(holder)};
  if (S_ISLNK(entry.st_mode)) {
    struct stat target;
    // A link that leads nowhere leads to no file at all.
    now.file = ::fstatat(directory, name.c_str(), &target, 0) == 0 ? IdOf(target) : FileId{};
  }
  if (!IsPickedEntry(picked, now, static_cast<std::uint64_t>(entry.st_nlink))) return SystemError(ENOENT);
  // A read-only file refuses deletion, also for root.
  if (S_ISREG(entry.st_mode) && !OwnerMayWrite(entry)) return SystemError(EACCES);
  if (::unlinkat(directory, name.c_str(), 0) != 0) return SystemError(errno);
  return {};
}

std::error_code HostFileSystem::OpenExisting(const std::string& path, FileHandle& file) {
  file = kNoFile;
  const auto host = HostPath(path);
  if (!host || host->empty()) return SystemError(ENOENT);
  const int pathFd = ::open(host->c_str(), O_PATH | O_CLOEXEC);
  if (pathFd < 0) return SystemError(errno);
  FdCloser closer{pathFd};
  struct stat st;
  if (::fstat(pathFd, &st) != 0) return SystemError(errno);
  if (S_ISDIR(st.st_mode)) return SystemError(EISDIR);
  if (!S_ISREG(st.st_mode)) return SystemError(ENXIO);
  // A read-only file refuses writing, also for root.
  if (!OwnerMayWrite(st)) return SystemError(EACCES);
  return ReopenForWriting(pathFd, st, *host, true, file);
}

std::error_code HostFileSystem::OpenFiller(const std::string& path, FillerOpen mode, FileHandle& file) {
  file = kNoFile;
  const auto host = HostPath(path);
  if (!host || host->empty()) return SystemError(ENOENT);
  if (mode == FillerOpen::kCreate || mode == FillerOpen::kCreateNew) {
    const int fd = ::open(host->c_str(), kOpenFlags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      file = fd;
      return {};
    }
    if (errno != EEXIST || mode == FillerOpen::kCreateNew) return SystemError(errno);
  }
  // Something is there already: use it only when it is a regular file with one
  // name, never through a link, and only then truncate it.
  const int pathFd = ::open(host->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (pathFd < 0) return SystemError(errno);
  FdCloser closer{pathFd};
  struct stat st;
  if (::fstat(pathFd, &st) != 0) return SystemError(errno);
  if (const auto refusal = FillerRefusal(st)) return refusal;
  if (const auto error = ReopenForWriting(pathFd, st, *host, false, file)) return error;
  if (mode == FillerOpen::kCreate && ::ftruncate(file, 0) != 0) {
    const int error = errno;
    ::close(file);
    file = kNoFile;
    return SystemError(error);
  }
  return {};
}

std::error_code HostFileSystem::IdentifyName(const std::string& path, NameIdentity& identity) {
  const auto host = HostPath(path);
  if (!host || host->empty()) return SystemError(ENOENT);
  struct stat file, entry, directory;
  if (::stat(host->c_str(), &file) != 0) return SystemError(errno);
  if (::lstat(host->c_str(), &entry) != 0) return SystemError(errno);
  if (::stat(ParentOf(*host).c_str(), &directory) != 0) return SystemError(errno);
  identity = {IdOf(file), IdOf(entry), IdOf(directory)};
  return {};
}

std::error_code HostFileSystem::IdentifyFile(FileHandle file, FileId& identity, std::uint64_t& links) {
  struct stat st;
  if (::fstat(file, &st) != 0) return SystemError(errno);
  identity = IdOf(st);
  links = static_cast<std::uint64_t>(st.st_nlink);
  return {};
}

std::int64_t HostFileSystem::FileSize(FileHandle file) {
  struct stat st;
  if (::fstat(file, &st) != 0) throw IoError(errno);
  return st.st_size;
}

std::error_code HostFileSystem::TryWriteAt(FileHandle file, std::int64_t offset, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t written = ::pwrite(file, bytes, size, offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return SystemError(errno);
    }
    if (written == 0) return {};  // the system took nothing and reported nothing: accepted as written
    bytes += written;
    offset += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

std::unique_ptr<PassWriter> HostFileSystem::OpenPassWriter(FileHandle file, std::int64_t size) {
  // A large file held in memory is written into its own pages.
  if (auto mapped = MappedPassWriter::Open(*this, file, size)) return mapped;
  return FileSystem::OpenPassWriter(file, size);
}

std::error_code HostFileSystem::TrySync(FileHandle file) {
  if (::fdatasync(file) != 0) return SystemError(errno);
  return {};
}

std::error_code HostFileSystem::TryClose(FileHandle file) {
  // Linux releases the descriptor even when close reports an error.
  if (::close(file) != 0 && errno != EINTR) return SystemError(errno);
  return {};
}

std::error_code HostFileSystem::OpenReadBack(FileHandle file, FileHandle& reader) {
  reader = kNoFile;
  struct statfs fs {};
  if (::fstatfs(file, &fs) != 0) return SystemError(errno);
  // Kept in memory alone: the cache is all there is.
  if (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC) return {};
  // The same open file through its descriptor's own entry, not its name,
  // which may lead elsewhere by now.
  const std::string self = "/proc/self/fd/" + std::to_string(file);
  int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_DIRECT);
  if (fd >= 0) {
    reader = fd;
    return {};
  }
  if (errno == EINVAL) {
    // The file system refuses O_DIRECT.
    fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  }
  // Without /proc the descriptor itself serves, through a copy of it.
  if (fd < 0 && (errno == ENOENT || errno == EACCES)) fd = ::fcntl(file, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return SystemError(errno);
  // The file is synced, so its cached pages are clean and go: what is read
  // next comes from below the cache.
  if (const int error = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); error != 0) {
    ::close(fd);
    return SystemError(error);
  }
  reader = fd;
  return {};
}

std::error_code HostFileSystem::TryReadAt(FileHandle file, std::int64_t offset, void* data, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(data);
  while (size > 0) {
    const ssize_t got = ::pread(file, bytes, size, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return SystemError(errno);
    }
    if (got == 0) {
      std::memset(bytes, 0, size);  // past the end
      return {};
    }
    bytes += got;
    offset += got;
    size -= static_cast<std::size_t>(got);
  }
  return {};
}

std::string HostFileSystem::FileSystemName(FileHandle file) {
  struct stat st;
  if (::fstat(file, &st) != 0) return {};
  // Asked again only for another device than the last one's: the mount
  // table is long, and many files of one run lie on one drive.
  {
    const std::lock_guard lock(fileSystemNameMutex_);
    if (lastNamedDevice_ && *lastNamedDevice_ == st.st_dev) return lastFileSystemName_;
  }
  // The mount whose device is the file's: its type as mounted.
  const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line, type;
  while (type.empty() && std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, majorMinor;
    if (!(fields >> id >> parent >> majorMinor) || majorMinor != device) continue;
    const auto separator = line.find(" - ");
    if (separator == std::string::npos) continue;
    std::istringstream rest(line.substr(separator + 3));
    rest >> type;
  }
  const std::lock_guard lock(fileSystemNameMutex_);
  lastNamedDevice_ = st.st_dev;
  lastFileSystemName_ = type;
  return type;
}

std::optional<std::vector<Extent>> HostFileSystem::FileExtents(FileHandle file) {
  if (!options_.extentMaps) return std::nullopt;
  constexpr unsigned kPerCall = 64;
  alignas(fiemap) unsigned char buffer[sizeof(fiemap) + kPerCall * sizeof(fiemap_extent)];
  auto* map = reinterpret_cast<fiemap*>(buffer);
  std::vector<Extent> extents;
  std::uint64_t start = 0;
  // The first call writes the file's cached bytes to the device, so that every
  // extent has its place; the later ones go on where the last one ended.
  std::uint32_t flags = FIEMAP_FLAG_SYNC;
  for (;;) {
    std::memset(buffer, 0, sizeof(fiemap));
    map->fm_start = start;
    map->fm_length = FIEMAP_MAX_OFFSET - start;
    map->fm_flags = flags;
    map->fm_extent_count = kPerCall;
    if (::ioctl(file, FS_IOC_FIEMAP, map) != 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    const unsigned mapped = map->fm_mapped_extents;
    for (unsigned i = 0; i < mapped && i < kPerCall; ++i) {
      const fiemap_extent& e = map->fm_extents[i];
      extents.push_back({e.fe_logical, e.fe_physical, e.fe_length, e.fe_flags});
    }
    if (mapped < kPerCall) return extents;
    const Extent& last = extents.back();
    if ((last.flags & kExtentLast) != 0 || last.logical + last.length <= start) return extents;
    start = last.logical + last.length;
    flags = 0;
  }
}

std::optional<int> HostFileSystem::GetAttributes(const std::string& path) {
  const auto host = HostPath(path);
  struct stat st;
  if (!host || host->empty() || ::stat(host->c_str(), &st) != 0) return std::nullopt;
  return AttributesOf(LastComponent(*host), st);
}

std::error_code HostFileSystem::SetAttributes(const std::string& path, int attributes) {
  const auto host = HostPath(path);
  if (!host || host->empty()) return SystemError(ENOENT);
  struct stat st;
  if (::stat(host->c_str(), &st) != 0) return SystemError(errno);
  mode_t mode = st.st_mode & 07777;
  mode = (attributes & kAttrReadOnly) ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
  if (mode == (st.st_mode & 07777)) return {};
  if (::chmod(host->c_str(), mode) != 0) return SystemError(errno);
  return {};
}

std::optional<std::string> HostFileSystem::DriveRoot(int drive) const {
  if (drive == 0) return std::string(".");
  const Drive* d = (drive >= 1 && drive <= 26) ? drives_.Find(static_cast<char>('A' + drive - 1)) : nullptr;
  if (!d) return std::nullopt;
  return d->root;
}

std::optional<std::int64_t> HostFileSystem::DiskFree(int drive) {
  const auto root = DriveRoot(drive);
  if (!root) return std::nullopt;
  struct statvfs vfs;
  if (::statvfs(root->c_str(), &vfs) != 0) return std::nullopt;
  // Root may write the reserved blocks too.
  const auto blocks = ::geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail;
  return static_cast<std::int64_t>(blocks) * static_cast<std::int64_t>(vfs.f_frsize);
}

std::optional<DriveReach> HostFileSystem::ReachOf(int drive) {
  const auto root = DriveRoot(drive);
  if (!root) return std::nullopt;
  struct statvfs vfs;
  if (::statvfs(root->c_str(), &vfs) != 0) return std::nullopt;
  DriveReach reach;
  // The same rule as DiskFree: root writes the reserved blocks, and only
  // root may trim (FITRIM asks for CAP_SYS_ADMIN).
  if (::geteuid() != 0) {
    const auto reserved = vfs.f_bfree > vfs.f_bavail ? vfs.f_bfree - vfs.f_bavail : 0;
    reach.reservedBytes = static_cast<std::int64_t>(reserved) * static_cast<std::int64_t>(vfs.f_frsize);
    reach.trimAllowed = false;
  }
  return reach;
}

std::error_code HostFileSystem::ListDirectory(const std::string& directory, std::vector<DirEntry>& entries) {
  entries.clear();
  const auto host = HostPath(directory);
  if (!host || host->empty()) return SystemError(ENOENT);
  return EachNameableEntry(*host, [&](int dirFd, const dirent& entry) {
    struct stat st;
    // A link that leads nowhere is listed as what it is, not as a file.
    if (::fstatat(dirFd, entry.d_name, &st, 0) != 0 && ::fstatat(dirFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      return;  // vanished meanwhile
    entries.push_back({entry.d_name, AttributesOf(entry.d_name, st)});
  });
}

std::error_code HostFileSystem::ListFiles(const std::string& directory, std::vector<std::string>& names) {
  names.clear();
  const auto host = HostPath(directory);
  if (!host || host->empty()) return SystemError(ENOENT);
  return EachNameableEntry(*host, [&](int dirFd, const dirent& entry) {
    if (entry.d_name[0] == '.') return;  // hidden
    // The entry's kind tells a regular file, a directory, a device, a FIFO
    // or a socket without a look at the file; a link (or a file system that
    // does not tell) is followed as ListDirectory follows it.
    if (entry.d_type != DT_REG) {
      if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return;
      struct stat st;
      if (::fstatat(dirFd, entry.d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return;
    }
    names.emplace_back(entry.d_name);
  });
}

std::optional<std::string> HostFileSystem::GetCurrentDir() {
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return std::nullopt;
  if (auto program = drives_.ToProgram(cwd)) return *program;
  // getcwd gives the resolved path: a drive whose root is reached through a
  // symbolic link is found by its resolved root.
  std::vector<Drive> resolved;
  for (const auto& drive : drives_.drives()) {
    char real[PATH_MAX];
    if (::realpath(drive.root.c_str(), real)) resolved.push_back({drive.letter, real});
  }
  return DriveMap(std::move(resolved)).ToProgram(cwd);
}

void HostFileSystem::SetCurrentDir(const std::string& directory) {
  const auto host = HostPath(directory);
  if (!host || host->empty()) throw IoError(ENOENT);
  if (::chdir(host->c_str()) != 0) throw IoError(errno);
}

bool HostFileSystem::HeldInMemory(FileHandle file) {
  struct statfs fs {};
  if (::fstatfs(file, &fs) != 0) return false;
  return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
}

}  // namespace kw
