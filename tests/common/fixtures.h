#pragma once
// Real fixtures for the tests: temporary directories, small tmpfs mounts and
// loop-mounted ext4 images, and little file helpers.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kw::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& base = "/tmp") {
    std::string pattern = base + "/kw-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    MakeWritable(path_);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  static void MakeWritable(const std::filesystem::path& dir) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
  }
  std::string path_;
};

// A tmpfs of the given size mounted on a fresh directory; ok() is false (and
// why() says why) where the machine refuses the mount.
class TmpfsMount {
 public:
  explicit TmpfsMount(std::uint64_t bytes) {
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = std::string("mounting a tmpfs was refused: ") + std::strerror(errno);
    }
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool ok() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string why_;
};

// A loop-mounted image of the given file system type (ext4, xfs, btrfs),
// sparse, made and mounted by the test and unmounted again, also when the
// test fails; ok() false (why() says why) where that is refused.
class LoopImage {
 public:
  LoopImage(const std::string& type, std::uint64_t bytes, const std::string& mountOptions = "",
            const std::string& base = "/tmp")
      : images_(base), image_(images_ / "fs.img"), mountPoint_(images_ / "mnt") {
    std::filesystem::create_directory(mountPoint_);
    std::ofstream(image_).close();
    const std::string force = type == "ext4" ? " -q -F " : " -q -f ";
    if (::truncate(image_.c_str(), static_cast<off_t>(bytes)) != 0 ||
        Run("mkfs." + type + force + image_ + " >/dev/null 2>&1") != 0) {
      why_ = "mkfs." + type + " failed";
      return;
    }
    const std::string options = mountOptions.empty() ? "loop" : "loop," + mountOptions;
    if (Run("mount -t " + type + " -o " + options + " " + image_ + " " + mountPoint_ + " 2>/dev/null") != 0) {
      why_ = "loop-mounting the " + type + " image was refused";
      return;
    }
    mounted_ = true;
  }
  ~LoopImage() { Unmount(); }
  LoopImage(const LoopImage&) = delete;
  LoopImage& operator=(const LoopImage&) = delete;
  bool ok() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::string& path() const { return mountPoint_; }
  std::string operator/(const std::string& name) const { return mountPoint_ + "/" + name; }
  const std::string& image() const { return image_; }
  // The mount's loop device is released with it.
  void Unmount() {
    if (mounted_ && Run("umount " + mountPoint_) != 0) Run("umount -l " + mountPoint_);
    mounted_ = false;
  }

 private:
  static int Run(const std::string& command) { return std::system(command.c_str()); }
  TempDir images_;
  std::string image_;
  std::string mountPoint_;
  bool mounted_ = false;
  std::string why_;
};

inline void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fills the file system that holds dir to its last byte, with the file
// dir/filler. Returns the error number that ended the filling: ENOSPC when the
// drive is full; another when the filler could not be made or written.
inline int FillUp(const std::string& dir) {
  const int fd = ::open((dir + "/filler").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  const std::string chunk(4096, 'z');
  while (::write(fd, chunk.data(), chunk.size()) > 0) {
  }
  const int error = errno;
  ::close(fd);
  return error;
}

inline struct stat Stat(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

// Occurrences of needle in the file at path (read in one piece: for small images).
inline std::size_t CountOccurrences(const std::string& path, const std::string& needle) {
  const std::string data = ReadFile(path);
  std::size_t count = 0;
  for (auto at = data.find(needle); at != std::string::npos; at = data.find(needle, at + 1)) ++count;
  return count;
}

}  // namespace kw::testing
