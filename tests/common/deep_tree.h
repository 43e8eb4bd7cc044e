#pragma once
// A tree whose paths are longer than PATH_MAX, made and removed level by
// level through directory descriptors, as no path could name it.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

namespace kw::testing {

// Makes the tree under top with the file leaf at its bottom; its depth.
inline int MakeDeepTree(const std::string& top, const std::string& leaf) {
  const std::string name(200, 'd');
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
  int depth = 0;
  for (; static_cast<std::size_t>(depth) * (name.size() + 1) < PATH_MAX + 400; ++depth) {
    ::mkdirat(fd, name.c_str(), 0755);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  const int file = ::openat(fd, leaf.c_str(), O_CREAT | O_WRONLY, 0644);
  (void)!::write(file, "deep", 4);
  ::close(file);
  ::close(fd);
  return depth;
}

// Removes the tree under the directory at path through descriptors, at any depth.
inline void RemoveTreeAt(int parent, const std::string& name) {
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd >= 0) {
    std::vector<std::string> names;
    if (DIR* dir = ::fdopendir(::dup(fd))) {
      while (const dirent* entry = ::readdir(dir))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
          names.emplace_back(entry->d_name);
      ::closedir(dir);
    }
    for (const std::string& entry : names)
      if (::unlinkat(fd, entry.c_str(), 0) != 0) RemoveTreeAt(fd, entry);
    ::close(fd);
  }
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace kw::testing
