#include "platform/folder_tree.h"

#include <algorithm>
#include <cerrno>

namespace kw {

std::string FolderTree::PathOf(std::size_t directory) const {
  std::vector<const std::string*> names;
  for (std::size_t d = directory; d != kNone && d != 0; d = directories[d].parent)
    names.push_back(&directories[d].name);
  std::string path = this->path;
  for (auto name = names.rbegin(); name != names.rend(); ++name) path += '\\' + **name;
  return path;
}

std::string FolderTree::PathOf(std::size_t directory, const std::string& name) const {
  return PathOf(directory) + '\\' + name;
}

FolderCursor::FolderCursor(FileSystem& files, const FolderTree& tree, std::size_t maxOpen)
    : files_(files), tree_(tree), maxOpen_(std::max<std::size_t>(maxOpen, 1)) {}

FolderCursor::~FolderCursor() {
  while (!chain_.empty()) Pop();
}

void FolderCursor::Adopt(FileHandle folder) {
  while (!chain_.empty()) Pop();
  Push(0, folder);
}

void FolderCursor::Push(std::size_t directory, FileHandle handle) {
  chain_.push_back(directory);
  handles_.push_back(handle);
  if (++open_ <= maxOpen_) return;
  // The shallowest open level goes: it is opened again from the folder down
  // should the walk come back up to it.
  for (FileHandle& h : handles_) {
    if (h == kNoFile) continue;
    static_cast<void>(files_.TryClose(h));
    h = kNoFile;
    --open_;
    break;
  }
}

void FolderCursor::Pop() {
  if (handles_.back() != kNoFile) {
    static_cast<void>(files_.TryClose(handles_.back()));
    --open_;
  }
  chain_.pop_back();
  handles_.pop_back();
}

std::error_code FolderCursor::Enter(std::size_t directory, FileHandle& handle) {
  handle = kNoFile;
  if (!chain_.empty() && chain_.back() == directory && handles_.back() != kNoFile) {
    handle = handles_.back();
    return {};
  }
  target_.clear();
  for (std::size_t d = directory; d != FolderTree::kNone; d = tree_.directories[d].parent) target_.push_back(d);
  std::reverse(target_.begin(), target_.end());
  std::size_t common = 0;
  while (common < chain_.size() && common < target_.size() && chain_[common] == target_[common]) ++common;
  while (chain_.size() > common) Pop();
  // From the deepest level still open.
  while (!chain_.empty() && handles_.back() == kNoFile) Pop();
  while (chain_.size() < target_.size()) {
    const std::size_t next = target_[chain_.size()];
    const FolderTree::Directory& listed = tree_.directories[next];
    FileHandle opened = kNoFile;
    const std::error_code error = chain_.empty() ? files_.OpenFolder(tree_.path, opened)
                                                 : files_.OpenSubfolder(handles_.back(), listed.name, opened);
    if (error) return error;
    FileId id;
    std::uint64_t links = 0;
    if (files_.IdentifyFile(opened, id, links) || id != listed.id) {
      static_cast<void>(files_.TryClose(opened));
      return SystemError(ESTALE);
    }
    Push(next, opened);
  }
  handle = handles_.back();
  return {};
}

namespace {

bool ByName(const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; }

}  // namespace

std::error_code WalkFolder(FileSystem& files, const std::string& path, const std::optional<FileId>& expected,
                           const WalkGoing& going, FolderTree& tree) {
  tree = FolderTree{};
  tree.path = path;
  while (!tree.path.empty() && tree.path.back() == '\\') tree.path.pop_back();
  FileHandle folder = kNoFile;
  if (const std::error_code error = files.OpenFolder(tree.path, folder)) return error;
  FileId id;
  std::uint64_t links = 0;
  if (const std::error_code error = files.IdentifyFile(folder, id, links)) {
    static_cast<void>(files.TryClose(folder));
    return error;
  }
  if (expected && id != *expected) {
    static_cast<void>(files.TryClose(folder));
    return SystemError(ENOENT);
  }
  tree.directories.push_back({FolderTree::kNone, {}, id, false});
  FolderCursor cursor(files, tree);
  cursor.Adopt(folder);

  // The subdirectories still to walk, the next one last: depth first, each
  // directory's in name order.
  struct Pending {
    std::size_t parent;
    FolderEntry entry;
  };
  std::vector<Pending> pending;
  std::vector<FolderEntry> entries;
  std::vector<FolderEntry> subdirectories;
  std::size_t current = 0;
  for (;;) {
    FileHandle handle = kNoFile;
    const std::error_code entered = cursor.Enter(current, handle);
    const std::error_code listed = entered ? entered : files.ListFolder(handle, entries);
    if (listed) {
      const FolderTree::Directory& d = tree.directories[current];
      if (current == 0) return listed;
      // No longer the directory listed: another one, or a link or anything
      // else put in its place, which the open refused.
      const int why = entered.value();
      const bool changed = why == ESTALE || why == ELOOP || why == ENOTDIR || why == ENOENT;
      tree.left.push_back({d.parent, d.name, changed ? FolderTree::Why::kChanged : FolderTree::Why::kNoAccess});
    } else {
      tree.directories[current].listed = true;
      std::sort(entries.begin(), entries.end(), ByName);
      subdirectories.clear();
      for (FolderEntry& entry : entries) {
        if (entry.id.device != id.device) {
          tree.left.push_back({current, entry.name, FolderTree::Why::kOtherFileSystem});
        } else if (entry.kind == FolderEntry::Kind::kFile) {
          tree.bytes += entry.size;
          tree.files.push_back({current, std::move(entry)});
        } else if (entry.kind == FolderEntry::Kind::kDirectory) {
          subdirectories.push_back(std::move(entry));
        } else {
          tree.others.push_back({current, std::move(entry)});
        }
      }
      for (auto sub = subdirectories.rbegin(); sub != subdirectories.rend(); ++sub)
        pending.push_back({current, std::move(*sub)});
    }
    if (going && !going(tree)) {
      tree.stopped = true;
      return {};
    }
    if (pending.empty()) return {};
    Pending next = std::move(pending.back());
    pending.pop_back();
    current = tree.directories.size();
    tree.directories.push_back({next.parent, std::move(next.entry.name), next.entry.id, false});
  }
}

}  // namespace kw
