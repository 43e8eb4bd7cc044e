#pragma once
// The last step of the free-space wipe before "done.": names of deleted files
// outlive their contents in directory and inode slots, in the file system's
// journal or log and in its free metadata space, which no filler file's data
// reaches. Entries of the wipe's own in the drive's root ("unused..."),
// recorded like filler files, take up that space: they fill the root's free
// directory room and the free inode slots, and their extended attributes of
// filler bytes are rewritten, each round committed, until the file system has
// written its whole journal or log over (or, on btrfs, until they have filled
// its free metadata space). Then they are deleted again.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/block_fill.h"
#include "engine/byte_source.h"
#include "engine/stop_flag.h"
#include "platform/file_system.h"
#include "platform/filler_record.h"

namespace kw {

class NameReuse {
 public:
  // source fills the attributes; it goes on with the stream of the wipe that
  // runs this phase.
  NameReuse(FileSystem& files, ByteSource& source, Block& block, const StopFlag* stop, FillerRecord* record);

  // Runs on the drive of the letter; nothing where the drive tells nothing of
  // its metadata. Raises Stopped when a stop is requested (at its next step)
  // and IoError on a failure that is not a full drive; either way its entries
  // are deleted first.
  void Run(char drive);

  // "<drive>:\unused<number>-" filled up with "z" to length bytes of name.
  static std::string EntryPath(char drive, int number, std::int64_t length);
  // The room a name of length bytes takes in a directory block.
  static std::int64_t EntryRoom(std::int64_t length) { return 8 + ((length + 3) & ~std::int64_t{3}); }
  // A short name: "unused<number>-", as in the rounds.
  static constexpr std::int64_t kShortName = 12;

  // The entries made (and kept) at most, and those whose attributes are rewritten.
  static constexpr int kMaxEntries = 512;
  static constexpr int kRewrittenEntries = 192;
  static constexpr int kMinRewrittenEntries = 8;
  // The journal or log is written over this many times its size, for the
  // blocks a round shares with the one before and the head's start.
  static constexpr double kLogMargin = 1.25;

  // The paths of this run's entries still on the drive, in the order made.
  const std::vector<std::string>& Entries() const { return entries_; }
  // Rounds of rewritten attributes in the last run.
  int Rounds() const { return rounds_; }

 private:
  // Makes count entries with names of length bytes, numbered from number on;
  // the first keepOpen stay open for the rounds.
  void MakeEntries(char drive, const MetadataSpace& space, int count, std::int64_t length, int keepOpen, int& number);
  void RewriteAttributes(int driveNumber, const MetadataSpace& space);
  // One round over the open entries; false when the drive has no room left.
  bool RewriteRound(int index, std::int64_t bytes);
  void Commit(int driveNumber);
  void CheckStop() const;
  // Closes and deletes the entries, last to first; the first failure is
  // returned once all were tried.
  std::error_code DeleteEntries();

  FileSystem& files_;
  ByteSource& source_;
  Block& block_;
  const StopFlag* stop_;
  FillerRecord* record_;
  std::vector<std::string> entries_;
  std::vector<FileHandle> open_;  // the entries whose attributes are rewritten
  int rounds_ = 0;
};

}  // namespace kw
