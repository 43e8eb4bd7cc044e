#pragma once
// What Wipe does with a picked folder, worked out from its walk before the
// first file is written: which of its regular files are overwritten (each
// file once, however many of its names the tree holds; none that has a name
// outside the tree), what is left as it was and why, and the texts that say
// so: the one question with the counts, the one box of what was left.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/stop_flag.h"
#include "engine/user_interface.h"
#include "platform/file_system.h"
#include "platform/folder_tree.h"
#include "process/threads.h"

namespace kw {

struct FolderPlan {
  FolderTree tree;
  std::vector<std::size_t> toWipe;  // indices into tree.files, in the walk's order
  std::vector<std::string> left;    // what stays as it was: its path and why
  std::int64_t bytes = 0;           // of the files to wipe
};

// A tree's plan: a file whose names are not all in the tree (more links than
// the tree holds names of it) is left; of several names in the tree the
// first in the walk's order is overwritten.
FolderPlan PlanFolder(FolderTree tree);

// Walks the folder picked at path (expected: its identity then), showing how
// far it got in the status line and looking at stop after every directory
// (Stopped). None when the folder itself cannot be opened or is another
// directory now. With threads, its directories are listed side by side
// (WalkFolderSideBySide).
std::optional<FolderPlan> ListFolderToWipe(FileSystem& files, const std::string& path,
                                           const std::optional<FileId>& expected, UserInterface& ui,
                                           const StopFlag& stop, Threads* threads = nullptr);

// Opens a file of the plan's tree for its overwrite through its directory's
// handle, as the walk listed it (its read-only attribute cleared first when
// clearReadOnly is set and it is read-only): ESTALE when another file is
// there now. size: the open file's size.
[[nodiscard]] std::error_code OpenListedFile(FileSystem& files, FolderCursor& cursor, const FolderTree::Entry& file,
                                             bool clearReadOnly, FileHandle& handle, std::int64_t& size);
// Why such an open failed, as the box of what was left says it.
std::string OpenFailure(const std::error_code& error);

// "Wipe 312 files (1.2 GB) in 2 folders?"
std::string FolderQuestion(std::size_t files, std::int64_t bytes, std::size_t folders);
// Bytes as the question shows them: "812 bytes", "4.1 KB", "1.2 GB".
std::string ShortBytes(std::int64_t bytes);

// The one box of what the walks left (at most 20 paths, then "and N more").
std::string LeftMessage(const std::vector<std::string>& paths);
// The one box of what Delete left of the folders.
std::string StaysMessage(const std::vector<std::string>& paths);

// The files a Wipe overwrote, by identity, for the Delete after it.
using OverwrittenFiles = std::set<std::pair<std::uint64_t, std::uint64_t>>;
inline std::pair<std::uint64_t, std::uint64_t> Key(const FileId& id) { return {id.device, id.inode}; }

}  // namespace kw
