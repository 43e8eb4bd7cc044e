#pragma once
// A folder's tree as its walk found it, as plain data: its directories, its
// regular files, its other entries (links, FIFOs, sockets, devices) and what
// the walk could not open or left. The walk (WalkFolder) and the commands
// after it reach every entry through directory handles alone (FolderCursor):
// no name is resolved as a path again, no link is followed, no other file
// system is entered.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_system.h"

namespace kw {

struct FolderTree {
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Directory {
    std::size_t parent = kNone;  // kNone for the folder itself, directory 0
    std::string name;            // empty for the folder itself
    FileId id;
    bool listed = false;  // its entries were read
  };
  // An entry and the directory that holds it.
  struct Entry {
    std::size_t directory = 0;
    FolderEntry entry;
  };
  enum class Why {
    kNoAccess,         // it could not be opened or read
    kOtherFileSystem,  // a mount point: another file system, not entered
    kChanged,          // not the directory listed any more (swapped meanwhile)
  };
  struct Left {
    std::size_t directory = 0;
    std::string name;
    Why why = Why::kNoAccess;
  };

  std::string path;                    // the folder's program path, no trailing backslash
  std::vector<Directory> directories;  // in the walk's order, the folder first
  // The regular files in the walk's order; links, FIFOs, sockets, devices.
  // In chunks rather than one array: 100,000 files hold 9 MB of entries, and
  // an array that doubles as it grows touches twice as many fresh pages
  // (bench/README.md, "The walk of a folder").
  std::deque<Entry> files;
  std::deque<Entry> others;
  std::vector<Left> left;
  std::int64_t bytes = 0;  // of the regular files
  bool stopped = false;    // the walk was stopped before its end

  // The program path of a directory of the tree, and of an entry in it.
  std::string PathOf(std::size_t directory) const;
  std::string PathOf(std::size_t directory, const std::string& name) const;
};

// Told after each directory listed, with the tree so far; false stops the
// walk there (FolderTree::stopped).
using WalkGoing = std::function<bool(const FolderTree& soFar)>;

// Lists the tree of the folder at path. Its order is fixed: within a
// directory by name (bytewise), files before subdirectories, depth first.
// A directory whose device differs from the folder's is left (another file
// system); one that cannot be opened or read is left (no access); one that
// is not what its parent's listing showed when it is opened is left
// (changed). expected, when given, is the folder's identity: another
// directory at path now is not walked (ENOENT). The error when the folder
// itself cannot be opened.
[[nodiscard]] std::error_code WalkFolder(FileSystem& files, const std::string& path,
                                         const std::optional<FileId>& expected, const WalkGoing& going,
                                         FolderTree& tree);

// The handle of any directory of a tree, opened from the folder down, level
// by level, each checked to be the directory listed there. It keeps the
// handles of the directory it is in and its ancestors (at most maxOpen of
// them, the deepest), so that entering the next directory of the walk's
// order opens one directory, and a tree of any depth needs no more handles.
class FolderCursor {
 public:
  FolderCursor(FileSystem& files, const FolderTree& tree, std::size_t maxOpen = 64);
  ~FolderCursor();
  FolderCursor(const FolderCursor&) = delete;
  FolderCursor& operator=(const FolderCursor&) = delete;

  // The folder's own handle, opened and checked by the caller: the cursor
  // stands in it and closes it in the end.
  void Adopt(FileHandle folder);
  // Stands in directory and gives its handle (the cursor's own: not to be
  // closed). An error when a level cannot be opened or is not the directory
  // listed (ESTALE); the cursor then stands above it.
  [[nodiscard]] std::error_code Enter(std::size_t directory, FileHandle& handle);

 private:
  void Push(std::size_t directory, FileHandle handle);
  void Pop();

  FileSystem& files_;
  const FolderTree& tree_;
  const std::size_t maxOpen_;
  std::vector<std::size_t> chain_;   // the folder down to the directory it stands in
  std::vector<FileHandle> handles_;  // each level's handle; kNoFile where closed
  std::size_t open_ = 0;
  std::vector<std::size_t> target_;  // scratch
};

}  // namespace kw
