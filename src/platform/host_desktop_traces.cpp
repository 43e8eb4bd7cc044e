#include "platform/host_desktop_traces.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/recent_files_lists.h"
#include "platform/thumbnail_name.h"

namespace kw {

namespace {

std::string AbsoluteOr(const char* value, const std::string& fallback) {
  if (value != nullptr && value[0] == '/') return value;
  return fallback;
}

// The sizes of the thumbnail standard, each a folder of its own.
constexpr const char* kSizeFolders[] = {"normal", "large", "x-large", "xx-large"};

int OpenFolderAt(int at, const char* name) {
  return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Whether the open folder holds any entry: its first block of entries read,
// not the whole of it. An empty folder holds no thumbnail of the command's
// files (one made while it runs is of the overwritten bytes), so its look-up
// a file is saved.
bool HoldsEntries(int fd) {
  // A descriptor of its own for the listing: closedir closes it, fd stays.
  const int listed = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (dir == nullptr) {
    if (listed >= 0) ::close(listed);
    return true;  // unreadable: looked in all the same
  }
  bool holds = false;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      holds = true;
      break;
    }
  }
  if (errno != 0) holds = true;
  ::closedir(dir);
  return holds;
}

}  // namespace

DesktopHomes DesktopHomesOf(const char* home, const char* xdgCacheHome, const char* xdgDataHome) {
  DesktopHomes homes;
  homes.home = AbsoluteOr(home, "");
  while (homes.home.size() > 1 && homes.home.back() == '/') homes.home.pop_back();
  homes.cacheHome = AbsoluteOr(xdgCacheHome, homes.home.empty() ? "" : homes.home + "/.cache");
  homes.dataHome = AbsoluteOr(xdgDataHome, homes.home.empty() ? "" : homes.home + "/.local/share");
  return homes;
}

DesktopHomes DesktopHomesFromEnvironment() {
  return DesktopHomesOf(std::getenv("HOME"), std::getenv("XDG_CACHE_HOME"), std::getenv("XDG_DATA_HOME"));
}

HostDesktopTraces::HostDesktopTraces(DesktopHomes homes, FileSystem* thumbnailFiles)
    : homes_(std::move(homes)), thumbnailWriter_(thumbnailFiles) {}

HostDesktopTraces::~HostDesktopTraces() { CloseFolders(); }

void HostDesktopTraces::CloseFolders() {
  for (const Folder& folder : folders_) ::close(folder.fd);
  folders_.clear();
}

void HostDesktopTraces::Keep(int fd, std::string path) {
  if (HoldsEntries(fd)) folders_.push_back({fd, std::move(path)});
  else ::close(fd);
}

void HostDesktopTraces::LookAtThumbnailFolders() {
  CloseFolders();
  if (homes_.cacheHome.empty()) return;
  const std::string root = homes_.cacheHome + "/thumbnails";
  const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return;
  for (const char* size : kSizeFolders) {
    const int fd = OpenFolderAt(rootFd, size);
    if (fd >= 0) Keep(fd, root + "/" + size);
  }
  // fail/ holds a folder for each thumbnailer that could not make one: the
  // marker of a failed try, named like a thumbnail.
  if (const int failFd = OpenFolderAt(rootFd, "fail"); failFd >= 0) {
    if (DIR* dir = ::fdopendir(failFd)) {
      std::vector<std::string> names;
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      std::sort(names.begin(), names.end());
      for (const std::string& name : names) {
        const int fd = OpenFolderAt(::dirfd(dir), name.c_str());
        if (fd >= 0) Keep(fd, root + "/fail/" + name);
      }
      ::closedir(dir);
    } else {
      ::close(failFd);
    }
  }
  ::close(rootFd);
}

std::vector<OpenedThumbnail> HostDesktopTraces::OpenThumbnails(const std::string& hostPath) {
  std::vector<OpenedThumbnail> opened;
  if (folders_.empty() || hostPath.empty() || hostPath.front() != '/') return opened;
  const std::string name = ThumbnailName(hostPath);
  for (std::size_t i = 0; i < folders_.size(); ++i) {
    // The one look-up of this size: most files have no thumbnail in it.
    const int fd = ::openat(folders_[i].fd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    // Only a thumbnail of its own: a regular file with this one name.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
      ::close(fd);
      continue;
    }
    opened.push_back({folders_[i].path + "/" + name, fd, static_cast<std::int64_t>(st.st_size),
                      FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
                      static_cast<int>(i)});
  }
  return opened;
}

std::error_code HostDesktopTraces::RemoveThumbnail(const OpenedThumbnail& thumbnail) {
  if (thumbnail.folder < 0 || static_cast<std::size_t>(thumbnail.folder) >= folders_.size())
    return SystemError(ENOENT);
  const int folder = folders_[static_cast<std::size_t>(thumbnail.folder)].fd;
  const std::string name = thumbnail.path.substr(thumbnail.path.rfind('/') + 1);
  struct stat st;
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return SystemError(errno);
  // Another file there now (a thumbnailer that made it again) is its own.
  if (static_cast<std::uint64_t>(st.st_dev) != thumbnail.id.device ||
      static_cast<std::uint64_t>(st.st_ino) != thumbnail.id.inode)
    return SystemError(ENOENT);
  if (::unlinkat(folder, name.c_str(), 0) != 0) return SystemError(errno);
  return {};
}

RecentCleaning HostDesktopTraces::ForgetRecent(const std::vector<std::string>& hostPaths) {
  RecentCleaning cleaning;
  if (homes_.dataHome.empty() || hostPaths.empty()) return cleaning;
  const std::set<std::string> names(hostPaths.begin(), hostPaths.end());
  const std::string xbel = homes_.dataHome + "/recently-used.xbel";
  const XbelCleaning gtk = ForgetInXbel(xbel, names);
  cleaning.entriesRemoved += gtk.removed;
  if (gtk.outcome == XbelCleaning::Outcome::kUnreadable || gtk.outcome == XbelCleaning::Outcome::kNotWritten)
    cleaning.unreadable.push_back(xbel);
  cleaning.entriesRemoved += ForgetInKdeRecent(homes_.dataHome + "/RecentDocuments", homes_.home, names);
  return cleaning;
}

}  // namespace kw
