#include "platform/picked_file.h"

#include "platform/io_error.h"

namespace kw {

bool IsPickedFile(const NameIdentity& picked, const FileId& opened, std::uint64_t links, const NameIdentity& now) {
  if (opened == picked.file) return true;
  // The name itself must be the open file (no link, and not swapped again
  // since the open), and its directory the one it was picked in.
  return links == 1 && now.entry == opened && now.file == opened && now.directory == picked.directory;
}

bool IsPickedEntry(const NameIdentity& picked, const NameIdentity& now, std::uint64_t links) {
  if (now.entry == picked.entry) return true;
  // Removing a link removes no file: the entry itself must be the file.
  return IsPickedFile(picked, now.entry, links, now);
}

bool IsPickedOpenFile(FileSystem& files, const std::string& path, FileHandle file, const NameIdentity& picked) {
  FileId opened;
  return IsPickedOpenFile(files, path, file, picked, opened);
}

bool IsPickedOpenFile(FileSystem& files, const std::string& path, FileHandle file, const NameIdentity& picked,
                      FileId& opened) {
  std::uint64_t links = 0;
  // A file that cannot be told apart is not shown to be the one picked.
  if (files.IdentifyFile(file, opened, links)) return false;
  // The very file picked: where its name leads now does not matter.
  if (opened == picked.file) return true;
  NameIdentity now;
  return !files.IdentifyName(path, now) && IsPickedFile(picked, opened, links, now);
}

bool NameLeadsToPickedFile(FileSystem& files, const std::string& path, const std::optional<NameIdentity>& picked) {
  NameIdentity now;
  return !picked || (!files.IdentifyName(path, now) && now.file == picked->file);
}

}  // namespace kw
