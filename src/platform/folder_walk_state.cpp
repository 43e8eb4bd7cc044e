/*
 * Keeps a walk's tree and its stack of pending subdirectories. OpenFolder starts the tree with
 * directory 0; FileEntries files each listing into files, others or left and pushes its
 * subdirectories; TakeNext pops the next one and gives it an index; LeaveUnlisted records a
 * directory that could not be listed. Subdirectories are pushed in reverse and popped from the
 * back, which gives depth first and by name. A directory gets its index only when it is taken, so
 * indices follow the walk's order.
 */
#include "platform/folder_walk_state.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace kw {

void SortByName(std::vector<FolderEntry>& entries) {
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
}

std::error_code FolderWalkState::OpenFolder(FileSystem& files, const std::string& path,
                                            const std::optional<FileId>& expected, FileHandle& folder) {
  tree_ = FolderTree{};
  pending_.clear();
  tree_.path = path;
  while (!tree_.path.empty() && tree_.path.back() == '\\') tree_.path.pop_back();
  folder = kNoFile;
  FileHandle opened = kNoFile;
  if (const std::error_code error = files.OpenFolder(tree_.path, opened)) return error;
  FileId id;
  std::uint64_t links = 0;
  std::error_code error = files.IdentifyFile(opened, id, links);
  // A directory at path that is not the expected one reads as the folder not being there.
  if (!error && expected && id != *expected) error = SystemError(ENOENT);
  if (error) {
    static_cast<void>(files.TryClose(opened));
    return error;
  }
  tree_.directories.push_back({FolderTree::kNone, {}, id, false});
  folder = opened;
  return {};
}

void FolderWalkState::FileEntries(std::size_t directory, std::vector<FolderEntry>& entries) {
  tree_.directories[directory].listed = true;
  const std::uint64_t device = tree_.directories[0].id.device;
  subdirectories_.clear();
  for (FolderEntry& entry : entries) {
    // Compared with the folder's device, not the parent's: an entry of any kind on another file
    // system is left.
    if (entry.id.device != device) {
      tree_.left.push_back({directory, entry.name, FolderTree::Why::kOtherFileSystem});
    } else if (entry.kind == FolderEntry::Kind::kFile) {
      tree_.bytes += entry.size;
      tree_.files.push_back({directory, std::move(entry)});
    } else if (entry.kind == FolderEntry::Kind::kDirectory) {
      subdirectories_.push_back(std::move(entry));
    } else {
      tree_.others.push_back({directory, std::move(entry)});
    }
  }
  // Reversed onto the stack: with subdirectories a, b and c, c goes in first and a is taken next.
  for (auto sub = subdirectories_.rbegin(); sub != subdirectories_.rend(); ++sub)
    pending_.push_back({directory, std::move(*sub)});
}

void FolderWalkState::LeaveUnlisted(std::size_t directory, const std::error_code& entered) {
  const FolderTree::Directory& d = tree_.directories[directory];
  // No longer the directory listed: another one, or a link or anything else
  // put in its place, which the open refused.
  const int why = entered.value();
  const bool changed = why == ESTALE || why == ELOOP || why == ENOTDIR || why == ENOENT;
  // Recorded under its parent's index and its own name, since it was never listed.
  tree_.left.push_back({d.parent, d.name, changed ? FolderTree::Why::kChanged : FolderTree::Why::kNoAccess});
}

std::optional<std::size_t> FolderWalkState::TakeNext() {
  if (pending_.empty()) return std::nullopt;
  Pending next = std::move(pending_.back());
  pending_.pop_back();
  const std::size_t index = tree_.directories.size();
  tree_.directories.push_back({next.parent, std::move(next.entry.name), next.entry.id, false});
  return index;
}

}  // namespace kw
