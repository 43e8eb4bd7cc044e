#pragma once
// What a desktop keeps of the files a user opened, outside the files
// themselves: thumbnails of their contents (the thumbnail cache) and their
// names (the recent-files lists). A command is handed one (CommandPorts) and
// cleans the traces of the files it destroyed or removed, and of no others.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace kw {

// One thumbnail of a file, open for writing.
struct OpenedThumbnail {
  std::string path;  // host path, for the progress text and the messages
  FileHandle file = kNoFile;
  std::int64_t size = 0;
  FileId id;
  int folder = 0;  // which folder of the cache holds it
};

// What was done to the recent-files lists for the names removed.
struct RecentCleaning {
  std::size_t entriesRemoved = 0;
  // The lists that could not be read or parsed: left as they were.
  std::vector<std::string> unreadable;
};

class DesktopTraces {
 public:
  virtual ~DesktopTraces() = default;

  // Looks at which folders the thumbnail cache has now; a command does it
  // once before its first file, so that each file costs one look-up a folder.
  virtual void LookAtThumbnailFolders() = 0;
  // The thumbnails of the file at hostPath, opened for writing, never through
  // a link and only regular files (one look-up a folder, no scan of the
  // cache). May be called from several threads at once.
  virtual std::vector<OpenedThumbnail> OpenThumbnails(const std::string& hostPath) = 0;
  // The layer that writes, syncs and closes the thumbnails opened.
  virtual FileSystem& ThumbnailFiles() = 0;
  // Removes the thumbnail's name where it still leads to that file.
  [[nodiscard]] virtual std::error_code RemoveThumbnail(const OpenedThumbnail& thumbnail) = 0;

  // Removes the entries of the files at hostPaths from the recent-files
  // lists; every other entry stays as it was.
  virtual RecentCleaning ForgetRecent(const std::vector<std::string>& hostPaths) = 0;
};

}  // namespace kw
