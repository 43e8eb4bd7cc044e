#include "platform/paths_to_a_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kw {

namespace {

// Fewer paths than this in a directory are each looked at instead.
constexpr std::size_t kFewestToList = 16;
// A listing is given up once it has read this many entries for each path
// of the directory.
constexpr std::size_t kEntriesPerPath = 32;

// File systems whose listings give each plain file's own inode (an overlay's
// may give a lower layer's).
bool ListsOwnInodes(const struct statfs& fs) {
  switch (fs.f_type) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case TMPFS_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// A mount point as /proc/self/mountinfo writes it, its octal escapes undone.
std::string Unescaped(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](std::size_t k) { return field[k] >= '0' && field[k] <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The names of the entries of directory (a resolved path) that something
// is mounted on; none when the mount table cannot be read.
std::optional<std::unordered_set<std::string>> MountedEntries(const std::string& directory) {
  std::ifstream mounts("/proc/self/mountinfo");
  if (!mounts) return std::nullopt;
  std::unordered_set<std::string> names;
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (!(fields >> id >> parent >> device >> root >> point)) continue;
    const std::string mounted = Unescaped(point);
    const std::size_t slash = mounted.rfind('/');
    if (slash == std::string::npos) continue;
    const std::string holder = slash == 0 ? "/" : mounted.substr(0, slash);
    if (holder == directory && slash + 1 < mounted.size()) names.insert(mounted.substr(slash + 1));
  }
  return names;
}

struct Listed {
  ino_t inode;
  unsigned char type;
};

// The entries of directory among wanted, by name; none when the listing
// cannot tell (see MayLeadTo). device: the directory's.
std::optional<std::unordered_map<std::string_view, Listed>> ListWanted(
    const std::string& directory, const std::unordered_set<std::string_view>& wanted, dev_t& device) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  struct Closer {
    DIR* listing;
    ~Closer() { ::closedir(listing); }
  } closer{listing};
  struct statfs fs;
  struct stat st;
  if (::fstatfs(fd, &fs) != 0 || !ListsOwnInodes(fs) || ::fstat(fd, &st) != 0) return std::nullopt;
  device = st.st_dev;
  std::unordered_map<std::string_view, Listed> found;  // keyed by wanted's names
  const std::size_t most = kEntriesPerPath * wanted.size();
  std::size_t read = 0;
  for (const dirent* entry; (entry = ::readdir(listing)) != nullptr;) {
    if (++read > most) return std::nullopt;
    const auto name = wanted.find(entry->d_name);
    if (name != wanted.end()) found[*name] = {entry->d_ino, entry->d_type};
  }
  return found;
}

}  // namespace

std::vector<bool> MayLeadTo(const std::vector<std::string>& hostPaths, const struct stat& target) {
  std::vector<bool> may(hostPaths.size(), true);
  // The paths by directory, as written: the system resolves each directory
  // part the same way for the listing as for the path. Parts of hostPaths,
  // not copies: a run may name many thousands of files.
  std::map<std::string_view, std::vector<std::pair<std::size_t, std::string_view>>> byDirectory;
  for (std::size_t i = 0; i < hostPaths.size(); ++i) {
    const std::string_view path = hostPaths[i];
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty()) continue;
    const std::string_view directory = slash == std::string_view::npos ? std::string_view(".")
                                       : slash == 0                    ? std::string_view("/")
                                                                       : path.substr(0, slash);
    byDirectory[directory].emplace_back(i, name);
  }
  for (const auto& [directoryPart, paths] : byDirectory) {
    if (paths.size() < kFewestToList) continue;
    const std::string directory(directoryPart);
    std::unordered_set<std::string_view> wanted;
    for (const auto& path : paths) wanted.insert(path.second);
    dev_t device = 0;
    const auto listed = ListWanted(directory, wanted, device);
    if (!listed) continue;
    char resolved[PATH_MAX];
    if (::realpath(directory.c_str(), resolved) == nullptr) continue;
    const auto mounted = MountedEntries(resolved);
    if (!mounted) continue;
    for (const auto& [index, name] : paths) {
      const auto entry = listed->find(name);
      if (entry == listed->end()) {
        may[index] = false;  // no such entry: the path leads nowhere
        continue;
      }
      const bool isTarget = device == target.st_dev && entry->second.inode == target.st_ino;
      if (entry->second.type == DT_REG && !isTarget && (mounted->empty() || mounted->count(std::string(name)) == 0))
        may[index] = false;
    }
  }
  return may;
}

}  // namespace kw
