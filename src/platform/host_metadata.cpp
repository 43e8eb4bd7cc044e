// The host file layer's view of a drive's metadata, and the calls the
// free-space wipe makes on it: commits of the file system's own, extended
// attributes that land among its metadata, and the trim of its free blocks.

#include <dirent.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host_file_system.h"

namespace kw {

namespace {

// Where a drive's journal size cannot be read, this much is cycled.
constexpr std::int64_t kAssumedLogBytes = 128LL << 20;

class RootFd {
 public:
  explicit RootFd(const std::string& root) : fd_(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  RootFd(const RootFd&) = delete;
  RootFd& operator=(const RootFd&) = delete;
  ~RootFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The kernel's name of the block device behind dev ("loop0"), from sysfs.
std::string BlockDeviceName(dev_t dev) {
  const std::string link = "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  target[n] = '\0';
  const char* slash = std::strrchr(target, '/');
  return slash == nullptr ? std::string(target) : std::string(slash + 1);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

template <typename T>
T LittleEndianAt(const unsigned char* bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

// The ext4 journal's size from the copy of its inode that the superblock
// keeps; 0 when the device cannot be read or holds no such copy.
std::int64_t Ext4JournalFromSuperblock(const std::string& device) {
  if (device.empty()) return 0;
  const int fd = ::open(("/dev/" + device).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return 0;
  unsigned char super[1024];
  const ssize_t n = ::pread(fd, super, sizeof super, 1024);
  ::close(fd);
  if (n != static_cast<ssize_t>(sizeof super)) return 0;
  constexpr std::uint32_t kHasJournal = 0x4;
  constexpr std::uint8_t kJournalBackupBlocks = 1;
  if (LittleEndianAt<std::uint16_t>(super, 0x38) != 0xEF53) return 0;
  if ((LittleEndianAt<std::uint32_t>(super, 0x5C) & kHasJournal) == 0) return 0;
  if (LittleEndianAt<std::uint32_t>(super, 0xE0) == 0) return 0;  // an external journal
  if (super[0xFD] != kJournalBackupBlocks) return 0;
  // s_jnl_blocks[15] and [16]: the journal inode's size, high and low words.
  const std::uint64_t high = LittleEndianAt<std::uint32_t>(super, 0x10C + 15 * 4);
  const std::uint64_t low = LittleEndianAt<std::uint32_t>(super, 0x10C + 16 * 4);
  return static_cast<std::int64_t>((high << 32) | low);
}

// A number that follows `before` in text, or -1.
std::int64_t NumberBefore(const std::string& text, const std::string& after) {
  const auto at = text.find(after);
  if (at == std::string::npos) return -1;
  std::size_t start = at;
  while (start > 0 && (std::isdigit(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == ' ')) --start;
  try {
    return std::stoll(text.substr(start, at - start));
  } catch (...) {
    return -1;
  }
}

std::string Jbd2Info(const std::string& device) {
  return device.empty() ? std::string() : ReadText("/proc/fs/jbd2/" + device + "-8/info");
}

// XFS's geometry and counters, as its ioctls hand them out.
struct XfsGeometryV1 {
  std::uint32_t blocksize, rtextsize, agblocks, agcount, logblocks, sectsize, inodesize, imaxpct;
  std::uint64_t datablocks, rtblocks, rtextents, logstart;
  unsigned char uuid[16];
  std::uint32_t sunit, swidth;
  std::int32_t version;
  std::uint32_t flags, logsectsize, rtsectsize, dirblocksize;
};
struct XfsCounts {
  std::uint64_t freedata, freertx, freeino, allocino;
};
constexpr unsigned long kXfsGeometryV1 = _IOR('X', 100, XfsGeometryV1);
constexpr unsigned long kXfsCounts = _IOR('X', 113, XfsCounts);

void DescribeExt4(const std::string& device, MetadataSpace& space) {
  if (const std::int64_t journal = Ext4JournalFromSuperblock(device); journal > 0) {
    space.logBytes = journal;
    space.logSizeRead = true;
  } else if (const std::int64_t most = NumberBefore(Jbd2Info(device), " blocks\n"); most > 0) {
    // A transaction takes at most about a quarter of the journal.
    space.logBytes = most * 4 * space.blockSize;
    space.logSizeRead = true;
  } else {
    space.logBytes = kAssumedLogBytes;
  }
  // Beyond the room in the inode: the value goes to a block of its own,
  // which every change sends through the journal.
  space.attributeBytes = space.blockSize * 3 / 4;
}

void DescribeXfs(int fd, MetadataSpace& space) {
  XfsGeometryV1 geometry{};
  if (::ioctl(fd, kXfsGeometryV1, &geometry) == 0 && geometry.logblocks > 0) {
    space.logBytes = static_cast<std::int64_t>(geometry.logblocks) * geometry.blocksize;
    space.logSizeRead = true;
  } else {
    space.logBytes = kAssumedLogBytes;
  }
  XfsCounts counts{};
  if (::ioctl(fd, kXfsCounts, &counts) == 0) space.freeInodeSlots = static_cast<std::int64_t>(counts.freeino);
  // Small enough to stay in an attribute block, which is logged.
  space.attributeBytes = space.blockSize / 4;
}

// The head of btrfs_ioctl_space_args: the kernel's struct ends in a
// zero-length array, which standard C++ has no value-initialisation for.
struct BtrfsSpaceHead {
  std::uint64_t spaceSlots;
  std::uint64_t totalSpaces;
};
static_assert(sizeof(BtrfsSpaceHead) == 16, "btrfs_ioctl_space_args begins with two 64-bit counts");

void DescribeBtrfs(int fd, MetadataSpace& space) {
  BtrfsSpaceHead probe{};
  if (::ioctl(fd, BTRFS_IOC_SPACE_INFO, &probe) == 0 && probe.totalSpaces > 0) {
    const std::size_t count = static_cast<std::size_t>(probe.totalSpaces);
    std::vector<std::uint64_t> buffer((sizeof(BtrfsSpaceHead) + count * sizeof(btrfs_ioctl_space_info)) /
                                      sizeof(std::uint64_t));
    auto* head = reinterpret_cast<BtrfsSpaceHead*>(buffer.data());
    head->spaceSlots = count;
    if (::ioctl(fd, BTRFS_IOC_SPACE_INFO, buffer.data()) == 0) {
      const auto* spaces = reinterpret_cast<const btrfs_ioctl_space_info*>(head + 1);
      for (std::uint64_t i = 0; i < head->totalSpaces && i < count; ++i) {
        const btrfs_ioctl_space_info& info = spaces[i];
        if ((info.flags & BTRFS_SPACE_INFO_GLOBAL_RSV) != 0) continue;
        if ((info.flags & BTRFS_BLOCK_GROUP_METADATA) == 0) continue;
        if (info.total_bytes > info.used_bytes)
          space.metadataFreeBytes += static_cast<std::int64_t>(info.total_bytes - info.used_bytes);
      }
    }
  }
  // Items of the file tree: they fill the free room of metadata blocks.
  space.attributeBytes = 2048;
  space.attributesAccumulate = true;
}

// The root directory's size less what its entries take (as ext4 counts a
// directory entry: 8 bytes and the name, to a multiple of 4) and the 12-byte
// checksum tail each of its blocks may end with.
std::int64_t DirectoryRoom(int fd, std::int64_t size, std::int64_t blockSize) {
  const int copy = ::dup(fd);
  if (copy < 0) return 0;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return 0;
  }
  std::int64_t used = 0;
  while (const dirent* entry = ::readdir(dir))
    used += 8 + ((static_cast<std::int64_t>(std::strlen(entry->d_name)) + 3) & ~3);
  ::closedir(dir);
  used += 12 * ((size + blockSize - 1) / blockSize);
  return size > used ? size - used : 0;
}

}  // namespace

std::optional<MetadataSpace> HostFileSystem::DescribeMetadata(int drive) {
  const auto root = DriveRoot(drive);
  if (!root) return std::nullopt;
  RootFd dir(*root);
  if (dir.get() < 0) return std::nullopt;
  struct statfs fs;
  struct stat st;
  if (::fstatfs(dir.get(), &fs) != 0 || ::fstat(dir.get(), &st) != 0) return std::nullopt;
  MetadataSpace space;
  space.blockSize = fs.f_bsize > 0 ? static_cast<std::int64_t>(fs.f_bsize) : 4096;
  space.nameMax = fs.f_namelen > 0 ? static_cast<std::int64_t>(fs.f_namelen) : 255;
  if (space.nameMax > 255) space.nameMax = 255;
  space.rootDirectoryBytes = st.st_size;
  space.rootDirectoryFreeBytes = DirectoryRoom(dir.get(), st.st_size, space.blockSize);
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:
      space.kind = MetadataSpace::Kind::kExt4;
      DescribeExt4(BlockDeviceName(st.st_dev), space);
      break;
    case XFS_SUPER_MAGIC:
      space.kind = MetadataSpace::Kind::kXfs;
      space.directoryShrinks = true;
      DescribeXfs(dir.get(), space);
      break;
    case BTRFS_SUPER_MAGIC:
      space.kind = MetadataSpace::Kind::kBtrfs;
      space.directoryShrinks = true;
      DescribeBtrfs(dir.get(), space);
      break;
    default:
      // What is not on a block device (tmpfs, network shares) leaves no
      // names on a disk here.
      if (major(st.st_dev) == 0) return std::nullopt;
      break;
  }
  return space;
}

std::optional<std::int64_t> HostFileSystem::LogBytesWritten(int drive) {
  const auto root = DriveRoot(drive);
  if (!root) return std::nullopt;
  RootFd dir(*root);
  struct statfs fs;
  struct stat st;
  if (dir.get() < 0 || ::fstatfs(dir.get(), &fs) != 0 || ::fstat(dir.get(), &st) != 0) return std::nullopt;
  const std::string device = BlockDeviceName(st.st_dev);
  if (device.empty()) return std::nullopt;
  if (static_cast<unsigned long>(fs.f_type) == EXT4_SUPER_MAGIC) {
    // Commits so far times the blocks each logged on average.
    const std::string info = Jbd2Info(device);
    const std::int64_t commits = NumberBefore(info, " transactions");
    if (commits == 0) return 0;  // no averages are shown before the first commit
    const std::int64_t perCommit = NumberBefore(info, " logged blocks per transaction");
    if (commits < 0 || perCommit < 0) return std::nullopt;
    return commits * perCommit * static_cast<std::int64_t>(fs.f_bsize);
  }
  if (static_cast<unsigned long>(fs.f_type) == XFS_SUPER_MAGIC) {
    // The log's head as cycle:block (of 512 bytes): how far it has gone round.
    XfsGeometryV1 geometry{};
    if (::ioctl(dir.get(), kXfsGeometryV1, &geometry) != 0) return std::nullopt;
    const std::string head = ReadText("/sys/fs/xfs/" + device + "/log/log_head_lsn");
    const auto colon = head.find(':');
    if (colon == std::string::npos) return std::nullopt;
    try {
      const std::int64_t cycle = std::stoll(head.substr(0, colon));
      const std::int64_t block = std::stoll(head.substr(colon + 1));
      const std::int64_t logBlocks512 = static_cast<std::int64_t>(geometry.logblocks) * geometry.blocksize / 512;
      return (cycle * logBlocks512 + block) * 512;
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::error_code HostFileSystem::CommitDrive(int drive) {
  const auto root = DriveRoot(drive);
  if (!root) return SystemError(ENOENT);
  RootFd dir(*root);
  if (dir.get() < 0) return SystemError(errno);
  if (::syncfs(dir.get()) != 0) return SystemError(errno);
  return {};
}

std::error_code HostFileSystem::SetFillerAttribute(FileHandle file, int index, const void* data, std::size_t size) {
  const std::string name = "user.unused" + std::to_string(index);
  if (::fsetxattr(file, name.c_str(), data, size, 0) != 0) return SystemError(errno);
  return {};
}

std::error_code HostFileSystem::TrimFreeSpace(int drive) {
  const auto root = DriveRoot(drive);
  if (!root) return SystemError(ENOENT);
  RootFd dir(*root);
  if (dir.get() < 0) return SystemError(errno);
  fstrim_range range{};
  range.start = 0;
  range.len = ULLONG_MAX;
  range.minlen = 0;
  if (::ioctl(dir.get(), FITRIM, &range) == 0) return {};
  switch (errno) {
    case ENOTTY:      // no such call: tmpfs, network file systems
    case ENOSYS:
    case EOPNOTSUPP:  // the device takes no discards
    case EINVAL:      // a device or range the file system will not trim
    case EPERM:       // only root may
    case EACCES:
      return {};
    default:
      return SystemError(errno);
  }
}

}  // namespace kw
