#pragma once
// Whether the passes of an overwrite reached a file's old bytes, judged from
// where the file system kept them before the first pass and after the last,
// and from what the drive gave back of the last pass. A file system that
// writes elsewhere instead of in place (copy-on-write, shared or compressed
// extents) leaves the old bytes on the disk; so does a drive that
// acknowledges writes it does not keep.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace kw {

// Why some of a file's old bytes may still lie on the disk as they were.
enum class NotReachedReason {
  kNone,       // reached
  kMoved,      // the passes went to other blocks than the old ones
  kShared,     // the blocks belong to another file or a snapshot too
  kEncoded,    // stored compressed or encrypted: the bytes written are not the bytes stored
  kUnlocated,  // the file system does not say where the bytes lie (inline, packed, not yet placed)
  kNotKept,    // the drive read back other bytes than the last pass wrote
};

// The reason as the not-reached box names it.
std::string NotReachedReasonText(NotReachedReason reason);
// A short fixed word for the reason, for records a program reads
// ("reached", "moved", "shared", "encoded", "unlocated", "not-kept").
std::string NotReachedReasonKey(NotReachedReason reason);

// kNone when the first oldSize bytes were rewritten where they lay; else why
// not: they moved, or they lay (or now lie) where no overwrite can be sure to
// reach them. Where several reasons hold, the first of shared, encoded,
// unlocated, moved.
NotReachedReason OldBytesNotReached(std::int64_t oldSize, const std::vector<Extent>& before,
                                    const std::vector<Extent>& after);

// One file of the not-reached box.
struct NotReachedFile {
  std::string path;
  NotReachedReason reason = NotReachedReason::kMoved;
  bool operator==(const NotReachedFile&) const = default;
};

// The one message listing the files whose old bytes were not reached, each
// with its reason.
std::string NotReachedMessage(const std::vector<NotReachedFile>& files);

}  // namespace kw
