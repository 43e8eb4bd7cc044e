#include "engine/not_reached.h"

#include <algorithm>

#include "engine/listed_paths.h"

namespace kw {

namespace {

// Where the bytes cannot be located, or are not this file's alone: writing the
// file's offsets does not overwrite them. Last, merged, unwritten and not
// aligned say nothing of that; not aligned comes with inline and tail packing.
constexpr std::uint32_t kShared = kExtentShared;
constexpr std::uint32_t kEncoded = kExtentEncoded | kExtentEncrypted;
constexpr std::uint32_t kUnlocated = kExtentUnknown | kExtentDelalloc | kExtentInline | kExtentTail;

bool Overlaps(const Extent& e, std::uint64_t begin, std::uint64_t end) {
  return e.logical < end && e.logical + e.length > begin;
}

bool AnyFlagged(const std::vector<Extent>& extents, std::uint64_t end, std::uint32_t flags) {
  return std::any_of(extents.begin(), extents.end(),
                     [&](const Extent& e) { return Overlaps(e, 0, end) && (e.flags & flags) != 0; });
}

// Whether the file offsets [begin, end) of old, up to the old length, are
// still mapped to the same device offsets by the extents of now.
bool StillInPlace(const Extent& old, std::uint64_t end, const std::vector<Extent>& now) {
  const std::uint64_t begin = old.logical;
  end = std::min(end, old.logical + old.length);
  std::uint64_t covered = 0;
  for (const Extent& e : now) {
    if (!Overlaps(e, begin, end)) continue;
    // Same place: the offset in the file maps to the same device offset.
    if (e.physical + old.logical != old.physical + e.logical) return false;
    covered += std::min(end, e.logical + e.length) - std::max(begin, e.logical);
  }
  return covered == end - begin;
}

}  // namespace

std::string NotReachedReasonText(NotReachedReason reason) {
  switch (reason) {
    case NotReachedReason::kNone:
      return "reached";
    case NotReachedReason::kMoved:
      return "blocks moved";
    case NotReachedReason::kShared:
      return "blocks shared with another file or a snapshot";
    case NotReachedReason::kEncoded:
      return "data stored encoded";
    case NotReachedReason::kUnlocated:
      return "the file system does not say where its blocks lie";
    case NotReachedReason::kNotKept:
      return "the drive did not keep the last pass";
  }
  return "?";
}

std::string NotReachedReasonKey(NotReachedReason reason) {
  switch (reason) {
    case NotReachedReason::kNone:
      return "reached";
    case NotReachedReason::kMoved:
      return "moved";
    case NotReachedReason::kShared:
      return "shared";
    case NotReachedReason::kEncoded:
      return "encoded";
    case NotReachedReason::kUnlocated:
      return "unlocated";
    case NotReachedReason::kNotKept:
      return "not-kept";
  }
  return "?";
}

NotReachedReason OldBytesNotReached(std::int64_t oldSize, const std::vector<Extent>& before,
                                    const std::vector<Extent>& after) {
  if (oldSize <= 0) return NotReachedReason::kNone;
  // The passes grow a file to whole blocks: what lies past the old length is
  // new and was never anywhere else.
  const auto end = static_cast<std::uint64_t>(oldSize);
  const auto flagged = [&](std::uint32_t flags) {
    return AnyFlagged(before, end, flags) || AnyFlagged(after, end, flags);
  };
  if (flagged(kShared)) return NotReachedReason::kShared;
  if (flagged(kEncoded)) return NotReachedReason::kEncoded;
  if (flagged(kUnlocated)) return NotReachedReason::kUnlocated;
  const bool inPlace = std::all_of(before.begin(), before.end(), [&](const Extent& old) {
    return !Overlaps(old, 0, end) || StillInPlace(old, end, after);
  });
  return inPlace ? NotReachedReason::kNone : NotReachedReason::kMoved;
}

std::string NotReachedMessage(const std::vector<NotReachedFile>& files) {
  std::string text =
      "The file system wrote these files' passes to new blocks; their old contents may remain on the disk until its "
      "unused space is wiped:";
  std::vector<std::string> lines;
  lines.reserve(files.size());
  for (const NotReachedFile& file : files)
    lines.push_back(file.path + " (" + NotReachedReasonText(file.reason) + ")");
  return ListedPaths(std::move(text), lines);
}

}  // namespace kw
