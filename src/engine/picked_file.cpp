#include "engine/picked_file.h"

namespace kw {

bool IsPickedFile(const NameIdentity& picked, const FileId& opened, std::uint64_t links, const NameIdentity& now) {
  if (opened == picked.file) return true;
  // The name itself must be the open file (no link, and not swapped again
  // since the open), and its directory the one it was picked in.
  return links == 1 && now.entry == opened && now.file == opened && now.directory == picked.directory;
}

}  // namespace kw
