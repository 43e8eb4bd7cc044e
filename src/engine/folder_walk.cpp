#include "engine/folder_walk.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "engine/folder_listings_ahead.h"
#include "platform/folder_walk_state.h"

namespace kw {

namespace {

constexpr std::size_t kNoTicket = static_cast<std::size_t>(-1);
// More workers than this only queue up on the directories' locks.
constexpr unsigned kMostWorkers = 8;

// Opens a pending subdirectory through its parent's handle as the cursor
// would enter it: never through a link, and only the directory its parent's
// listing showed (ESTALE otherwise).
std::error_code OpenPending(FileSystem& files, FolderCursor& cursor, const FolderWalkState::Pending& pending,
                            FileHandle& opened) {
  opened = kNoFile;
  FileHandle parent = kNoFile;
  if (const std::error_code error = cursor.Enter(pending.parent, parent)) return error;
  if (const std::error_code error = files.OpenSubfolder(parent, pending.entry.name, opened)) return error;
  FileId id;
  std::uint64_t links = 0;
  if (files.IdentifyFile(opened, id, links) || id != pending.entry.id) {
    static_cast<void>(files.TryClose(opened));
    opened = kNoFile;
    return SystemError(ESTALE);
  }
  return {};
}

}  // namespace

std::error_code WalkFolderSideBySide(FileSystem& files, Threads& threads, const std::string& path,
                                     const std::optional<FileId>& expected, const WalkGoing& going,
                                     FolderTree& tree) {
  FolderWalkState walk(tree);
  FileHandle folder = kNoFile;
  if (const std::error_code error = walk.OpenFolder(files, path, expected, folder)) return error;
  FolderCursor cursor(files, tree);
  cursor.Adopt(folder);
  // Ended before the cursor closes its handles.
  FolderListingsAhead ahead(files, threads, std::clamp(threads.Cores(), 1u, kMostWorkers));
  // Beside each pending subdirectory, the ticket of its listing when it has
  // been set going.
  std::vector<std::size_t> tickets;
  // The next pending subdirectories in the order the walk takes them, as
  // many as there is room for.
  const auto setGoingAhead = [&] {
    for (std::size_t i = tickets.size(); i-- > 0 && ahead.Room();) {
      if (tickets[i] != kNoTicket) continue;
      FileHandle opened = kNoFile;
      const std::error_code entered = OpenPending(files, cursor, walk.pending()[i], opened);
      tickets[i] = entered ? ahead.Refused(entered) : ahead.SetGoing(opened);
    }
  };

  std::vector<FolderEntry> entries;
  std::size_t ticket = kNoTicket;  // of the directory the walk stands in
  for (std::optional<std::size_t> current = 0; current;) {
    std::error_code entered;
    std::error_code listed;
    if (ticket != kNoTicket) {
      ahead.Take(ticket, entered, listed, entries);
    } else {
      FileHandle handle = kNoFile;
      entered = cursor.Enter(*current, handle);
      listed = entered ? entered : files.ListFolder(handle, entries);
      if (!listed) SortByName(entries);
    }
    if (listed) {
      if (*current == 0) return listed;
      walk.LeaveUnlisted(*current, entered);
    } else {
      walk.FileEntries(*current, entries);
      tickets.resize(walk.pending().size(), kNoTicket);
      setGoingAhead();
    }
    if (going && !going(tree)) {
      tree.stopped = true;
      return {};
    }
    current = walk.TakeNext();
    if (!current) break;
    ticket = tickets.back();
    tickets.pop_back();
    setGoingAhead();
  }
  return {};
}

std::error_code WalkFolderOn(FileSystem& files, Threads* threads, const std::string& path,
                             const std::optional<FileId>& expected, const WalkGoing& going, FolderTree& tree) {
  if (threads != nullptr) return WalkFolderSideBySide(files, *threads, path, expected, going, tree);
  return WalkFolder(files, path, expected, going, tree);
}

}  // namespace kw
