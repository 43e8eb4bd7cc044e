#pragma once
// The pick list: the files the user picked for Wipe and Delete, in the order
// they were added. Each keeps its full program path and where that name led
// when it was picked, so that a command acts only on the file picked.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace kw {

struct PickedFile {
  std::string path;  // the full program path, "C:\Data\x.txt"
  // Where path led when it was picked; none when it led to no file then, and
  // there is nothing to tell another file from.
  std::optional<NameIdentity> identity;
  // A folder: Wipe overwrites every file of its tree, Delete removes the tree.
  bool folder = false;
};

// A folder's name as the pick list shows it: "Photos\".
std::string PickedName(const PickedFile& file);

// Whether a folder may be picked: a drive's root, the host's "/" and the
// user's home directory may not (hostPath: the folder's host path, home:
// the user's home directory, empty when not known).
bool MayPickFolder(const DriveMap& drives, const std::string& programPath, const std::string& hostPath,
                   const std::string& home);
// The text that refuses one.
std::string RefusedFolderText(const std::string& path);

// What a name leads to at the moment it is picked: its identity is recorded
// beside it.
PickedFile PickFile(FileSystem& files, const std::string& path);
// The same for a folder.
PickedFile PickFolder(FileSystem& files, const std::string& path);

class PickList {
 public:
  void Append(PickedFile file) { files_.push_back(std::move(file)); }
  // The file at index leaves the list; those after it move up one place.
  void RemoveAt(std::size_t index) { files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(index)); }
  void Clear() { files_.clear(); }

  std::size_t size() const { return files_.size(); }
  bool empty() const { return files_.empty(); }
  const PickedFile& operator[](std::size_t index) const { return files_[index]; }
  const PickedFile& at(std::size_t index) const { return files_.at(index); }
  std::vector<PickedFile>::const_iterator begin() const { return files_.begin(); }
  std::vector<PickedFile>::const_iterator end() const { return files_.end(); }

  // The full paths, in the list's order.
  std::vector<std::string> Paths() const;

 private:
  std::vector<PickedFile> files_;
};

}  // namespace kw
