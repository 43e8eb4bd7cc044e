#pragma once
// Where a walk of a folder stands: the tree so far and the subdirectories
// still to walk, and what the walk does with each directory once it has been
// listed or could not be. Who lists a directory is the walk's own affair:
// WalkFolder lists each one itself when it reaches it; a walk that lists
// directories ahead on other threads hands their listings in here in the
// same order, and both give the same tree.

#include <cstddef>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_system.h"
#include "platform/folder_tree.h"

namespace kw {

// Entries in the walk's order within a directory: by name, bytewise.
void SortByName(std::vector<FolderEntry>& entries);

class FolderWalkState {
 public:
  // A subdirectory listed and not walked yet.
  struct Pending {
    std::size_t parent;  // its directory in the tree
    FolderEntry entry;
  };

  // The walk fills tree (emptied first).
  explicit FolderWalkState(FolderTree& tree) : tree_(tree) {}

  // Opens the folder at path and checks it is a directory (and, when
  // expected is given, that very one: ENOENT otherwise); the tree then holds
  // it as directory 0 and folder is its handle, the caller's to close. The
  // error when it cannot be opened.
  [[nodiscard]] std::error_code OpenFolder(FileSystem& files, const std::string& path,
                                           const std::optional<FileId>& expected, FileHandle& folder);

  // Files the entries of directory, sorted by name (SortByName): the
  // regular files, the others, what lies on another file system (left), and
  // its subdirectories as pending, the first of them next. entries is left
  // emptied of its names.
  void FileEntries(std::size_t directory, std::vector<FolderEntry>& entries);
  // Leaves directory (not the folder itself) unlisted: changed when entering
  // it failed as a swap shows (entered), no access otherwise.
  void LeaveUnlisted(std::size_t directory, const std::error_code& entered);

  // The subdirectories still to walk, the next one last.
  const std::vector<Pending>& pending() const { return pending_; }
  // Takes the next subdirectory into the tree: its index; none when the walk
  // is at its end.
  std::optional<std::size_t> TakeNext();

 private:
  FolderTree& tree_;
  std::vector<Pending> pending_;
  std::vector<FolderEntry> subdirectories_;  // scratch
};

}  // namespace kw
