/*
 * Gives the walked tree's directories their paths, and moves a bounded stack of directory handles
 * through the tree so that WalkFolder opens each directory from its nearest open ancestor.
 * WalkFolder opens and checks the folder through FolderWalkState and hands its handle to a
 * FolderCursor. It then asks the walk state for directory after directory: the cursor enters each
 * one, the file system lists it, and the state files its entries or leaves it. In the cursor,
 * chain_ and handles_ always have the same length, and open_ counts the handles that are not
 * kNoFile.
 */
#include "platform/folder_tree.h"

#include <algorithm>
#include <cerrno>

#include "platform/folder_walk_state.h"

namespace kw {

// Climbs the parent links up to directory 0, collecting names deepest first, then appends them in
// reverse. For directory 3 named c, under directory 1 named b, under a folder at R, the result is
// R\b\c; directory 0 gives R alone.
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
  // With maxOpen 1 and a second level pushed, open_ becomes 2, so the folder's handle is closed
  // and only the new level stays open.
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
  // Already standing in this directory with its handle open: nothing to open.
  if (!chain_.empty() && chain_.back() == directory && handles_.back() != kNoFile) {
    handle = handles_.back();
    return {};
  }
  target_.clear();
  for (std::size_t d = directory; d != FolderTree::kNone; d = tree_.directories[d].parent) target_.push_back(d);
  std::reverse(target_.begin(), target_.end());
  // target_ runs from the folder down to directory; the levels it shares with chain_ stay and the
  // rest are popped.
  std::size_t common = 0;
  while (common < chain_.size() && common < target_.size() && chain_[common] == target_[common]) ++common;
  while (chain_.size() > common) Pop();
  // From the deepest level still open.
  while (!chain_.empty() && handles_.back() == kNoFile) Pop();
  // Each missing level is opened by name from its parent's handle, or from the folder's path when
  // no level is open. Its identity must match what the listing recorded, else ESTALE, and the
  // cursor stays at the last level pushed.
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

std::error_code WalkFolder(FileSystem& files, const std::string& path, const std::optional<FileId>& expected,
                           const WalkGoing& going, FolderTree& tree) {
  FolderWalkState walk(tree);
  FileHandle folder = kNoFile;
  if (const std::error_code error = walk.OpenFolder(files, path, expected, folder)) return error;
  FolderCursor cursor(files, tree);
  cursor.Adopt(folder);
  std::vector<FolderEntry> entries;
  // Directory 0 first, then each index TakeNext hands out, until nothing is pending.
  for (std::optional<std::size_t> current = 0; current; current = walk.TakeNext()) {
    FileHandle handle = kNoFile;
    const std::error_code entered = cursor.Enter(*current, handle);
    const std::error_code listed = entered ? entered : files.ListFolder(handle, entries);
    if (listed) {
      // The folder itself unlisted ends the walk with its error; any other directory is only left.
      if (*current == 0) return listed;
      walk.LeaveUnlisted(*current, entered);
    } else {
      SortByName(entries);
      walk.FileEntries(*current, entries);
    }
    // Stopping after any directory marks the tree as stopped and partial, but returns no error.
    if (going && !going(tree)) {
      tree.stopped = true;
      return {};
    }
  }
  return {};
}

}  // namespace kw
