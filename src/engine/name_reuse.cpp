#include "engine/name_reuse.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "engine/byte_source.h"
#include "platform/io_error.h"
#include "platform/paths.h"

namespace kw {

namespace {

// The drive has no room left for the entry or its attribute.
bool IsFull(int error) { return error == ENOSPC || error == EDQUOT; }

// The file system keeps no such attribute, or not of that size: there is
// nothing more of its metadata to reach that way.
bool AttributesRefused(int error) {
  return error == ENOTSUP || error == EOPNOTSUPP || error == E2BIG || error == ERANGE || error == EPERM ||
         error == EACCES;
}

}  // namespace

NameReuse::NameReuse(FileSystem& files, ByteSource& source, Block& block, const StopFlag* stop,
                     FillerRecord* record)
    : files_(files), source_(source), block_(block), stop_(stop), record_(record) {}

std::string NameReuse::EntryPath(char drive, int number, std::int64_t length) {
  if (DriveNumber(drive) == 0) throw IoError(ENOENT);
  std::string name = "unused" + std::to_string(number) + "-";
  if (static_cast<std::int64_t>(name.size()) < length)
    name.append(static_cast<std::size_t>(length) - name.size(), 'z');
  std::string path(1, drive);
  path += ":\\";
  path += name;
  return path;
}

void NameReuse::CheckStop() const {
  if (stop_ != nullptr && stop_->Requested()) throw Stopped{};
}

void NameReuse::Run(char drive) {
  entries_.clear();
  open_.clear();
  rounds_ = 0;
  const int driveNumber = DriveNumber(drive);
  const auto space = files_.DescribeMetadata(driveNumber);
  if (!space) return;
  // Long names over the root directory's free room, and one entry for every
  // free inode slot; then short-named entries whose attributes are rewritten.
  // Where a directory keeps what it grew by (ext4), the entries fit the room
  // it has, so that the drive has as much free space afterwards as before.
  const std::int64_t length = std::clamp<std::int64_t>(space->nameMax, kShortName, 255);
  const std::int64_t room = space->rootDirectoryFreeBytes;
  std::int64_t slots = room / EntryRoom(length) + space->freeInodeSlots;
  std::int64_t rewritten = kRewrittenEntries;
  if (!space->directoryShrinks) {
    rewritten = std::clamp<std::int64_t>(room / EntryRoom(kShortName), kMinRewrittenEntries, kRewrittenEntries);
  } else {
    slots = std::max<std::int64_t>(slots + 8, kRewrittenEntries);
  }
  int number = 1;
  try {
    if (slots > 0) {
      MakeEntries(drive, *space, static_cast<int>(std::min<std::int64_t>(slots, kMaxEntries)), length, 0, number);
      Commit(driveNumber);
      if (const auto error = DeleteEntries()) throw IoError(error);
      Commit(driveNumber);
    }
    MakeEntries(drive, *space, static_cast<int>(rewritten), kShortName, static_cast<int>(rewritten), number);
    Commit(driveNumber);
    RewriteAttributes(driveNumber, *space);
  } catch (...) {
    static_cast<void>(DeleteEntries());
    if (record_ != nullptr) static_cast<void>(record_->Reclaim());
    throw;
  }
  if (const auto error = DeleteEntries()) throw IoError(error);
  if (record_ != nullptr) {
    if (const auto error = record_->Reclaim()) throw IoError(error);
  }
  Commit(driveNumber);
}

void NameReuse::MakeEntries(char drive, const MetadataSpace& space, int count, std::int64_t length, int keepOpen,
                            int& number) {
  const std::int64_t bytes = std::min<std::int64_t>(space.attributeBytes, static_cast<std::int64_t>(kBlockSize));
  bool attributes = bytes > 0;
  // Names already there are someone else's: they are passed over, a bounded
  // number of times.
  const int last = number + 2 * count;
  for (int made = 0; made < count && number <= last; ++number) {
    CheckStop();
    const std::string path = EntryPath(drive, number, length);
    FileHandle handle = kNoFile;
    if (const auto error = files_.OpenFiller(path, FillerOpen::kCreateNew, handle)) {
      if (error.value() == EEXIST) continue;
      if (IsFull(error.value())) return;  // no inode left: every slot is taken
      throw IoError(error);
    }
    entries_.push_back(path);
    open_.push_back(handle);
    // On the disk before anything else is done with it: a run killed from
    // here on leaves an entry that the next start deletes.
    if (record_ != nullptr) record_->Add(path, handle);
    ++made;
    // Filler bytes in its inode or metadata from the start, over what a
    // deleted file's inode held in that slot.
    if (attributes) {
      FillBlock(source_, block_);
      const auto error = files_.SetFillerAttribute(handle, 0, block_.data(), static_cast<std::size_t>(bytes));
      if (error && !IsFull(error.value()) && !AttributesRefused(error.value())) throw IoError(error);
      if (error) attributes = false;
    }
    if (static_cast<int>(open_.size()) > keepOpen) {
      const FileHandle done = open_.back();
      open_.pop_back();
      files_.Close(done);
    }
  }
}

void NameReuse::RewriteAttributes(int driveNumber, const MetadataSpace& space) {
  const std::int64_t bytes = std::min<std::int64_t>(space.attributeBytes, static_cast<std::int64_t>(kBlockSize));
  if (bytes <= 0 || open_.empty()) return;
  // What is to be written over: the whole journal or log, or the free
  // metadata space; the rounds this takes are bounded by what was read.
  const double target = kLogMargin * static_cast<double>(space.logBytes + space.metadataFreeBytes);
  const double perRound = static_cast<double>(bytes) * static_cast<double>(open_.size());
  const int maxRounds = static_cast<int>(std::ceil(2.0 * target / perRound)) + 1;
  const auto start = files_.LogBytesWritten(driveNumber);
  const int plannedRounds = static_cast<int>(std::ceil(target / perRound));
  for (int round = 0; round < maxRounds; ++round) {
    if (space.attributesAccumulate || !start) {
      if (round >= plannedRounds) return;
    } else if (const auto now = files_.LogBytesWritten(driveNumber);
               now && static_cast<double>(*now - *start) >= kLogMargin * static_cast<double>(space.logBytes)) {
      return;
    }
    // Metadata that fills up keeps what it holds until the end; a rewritten
    // attribute replaces its value each round.
    const int index = space.attributesAccumulate ? round + 1 : 0;
    const bool room = RewriteRound(index, bytes);
    Commit(driveNumber);
    ++rounds_;
    if (!room) return;
  }
}

bool NameReuse::RewriteRound(int index, std::int64_t bytes) {
  ByteSource& source = source_;
  for (const FileHandle handle : open_) {
    CheckStop();
    FillBlock(source, block_);
    if (const auto error = files_.SetFillerAttribute(handle, index, block_.data(), static_cast<std::size_t>(bytes))) {
      if (IsFull(error.value()) || AttributesRefused(error.value())) return false;
      throw IoError(error);
    }
  }
  return true;
}

void NameReuse::Commit(int driveNumber) {
  CheckStop();
  if (const auto error = files_.CommitDrive(driveNumber)) {
    if (!IsFull(error.value())) throw IoError(error);
  }
}

std::error_code NameReuse::DeleteEntries() {
  std::error_code firstError;
  // Deleting is what matters now, whatever closing reports.
  for (const FileHandle handle : open_) static_cast<void>(files_.TryClose(handle));
  open_.clear();
  std::vector<std::string> left;
  for (auto path = entries_.rbegin(); path != entries_.rend(); ++path) {
    if (const auto error = files_.DeleteFile(*path)) {
      if (error.value() == ENOENT) continue;
      if (!firstError) firstError = error;
      left.push_back(*path);
    }
  }
  entries_.assign(left.rbegin(), left.rend());
  return firstError;
}

}  // namespace kw
