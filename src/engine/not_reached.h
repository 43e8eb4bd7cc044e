#pragma once
// Whether the passes of an overwrite reached a file's old bytes, judged from
// where the file system kept them before the first pass and after the last.
// A file system that writes elsewhere instead of in place (copy-on-write,
// shared or compressed extents) leaves the old bytes on the disk.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace kw {

// True when some of the first oldSize bytes may still lie on the disk as they
// were: they moved, or they lay (or now lie) where no overwrite can be sure to
// reach them: shared with another file, stored encoded, among metadata, or at
// a place the file system does not tell.
bool OldBytesNotReached(std::int64_t oldSize, const std::vector<Extent>& before, const std::vector<Extent>& after);

// The one message listing the files whose old bytes were not reached.
std::string NotReachedMessage(const std::vector<std::string>& paths);

}  // namespace kw
