#pragma once
// Whether the file a picked name leads to now is the file the user picked:
// the one rule that Wipe (before it writes), the read-only clearing (before
// it changes an attribute) and Delete (before it removes) all keep. Every
// check of a picked name goes through this file.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_system.h"

namespace kw {

// picked: where the name led when it was picked; opened: the file now open
// under it, with its number of names; now: where the name leads now. True
// for the very file that was picked, and for a file that an ordinary save put
// in its place: a new file with one name, the name's own entry, in the same
// directory. A name that now leads to another file through a link, or to
// another file that has a second name, does not lead to the file picked.
bool IsPickedFile(const NameIdentity& picked, const FileId& opened, std::uint64_t links, const NameIdentity& now);

// Whether the directory entry now under a picked name may be removed as the
// picked file. now: that entry, where it leads and the directory that holds
// it; links: the entry's number of names. The very entry picked (also a link
// that was picked as such), or an entry that IsPickedFile takes for the
// picked file.
bool IsPickedEntry(const NameIdentity& picked, const NameIdentity& now, std::uint64_t links);

// Whether file, opened under path, is the file picked under it (IsPickedFile,
// with where the name leads now). False when the file or the name cannot be
// told apart.
bool IsPickedOpenFile(FileSystem& files, const std::string& path, FileHandle file, const NameIdentity& picked);
// The same, telling in opened which file it is, for a caller that needs to
// know that too (one look at the file, not two).
bool IsPickedOpenFile(FileSystem& files, const std::string& path, FileHandle file, const NameIdentity& picked,
                      FileId& opened);

// Whether path, with no file opened under it, still leads to the very file
// picked under it; true when nothing was recorded, there being nothing to
// tell it from. A file saved in its place does not count: without an open
// file its number of names is not known.
bool NameLeadsToPickedFile(FileSystem& files, const std::string& path, const std::optional<NameIdentity>& picked);

}  // namespace kw
