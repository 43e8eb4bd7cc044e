#include "platform/picked_file.h"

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

}  // namespace kw
