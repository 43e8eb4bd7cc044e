#pragma once
// The walk of a folder with its directories listed side by side. Reading a
// directory looks at every entry (one fstatat each), and a tree of many
// small directories spends nearly all its walk there; the looks of several
// directories at once scale with the cores (bench/README.md, "The walk of a
// folder").
//
// The walking thread keeps the walk exactly as WalkFolder walks: its order,
// its cursor, its checks, its stop after each directory, what it leaves.
// Only the listing of the directories it will reach next runs ahead on
// worker threads: the walking thread opens each one through its parent's
// handle, checked to be the directory its parent's listing showed, and hands
// the open handle over; a worker lists and sorts its entries and closes it;
// the walking thread takes the listing when it reaches the directory. At
// most twice as many directories as workers are under way at once, so that
// the handles open and the entries held stay bounded. Whatever ends the walk
// (its end, a stop, an error) sets no more going, waits for those under way
// and closes every handle before it returns.

#include <optional>
#include <string>
#include <system_error>

#include "platform/file_system.h"
#include "platform/folder_tree.h"
#include "process/threads.h"

namespace kw {

// As WalkFolder, the same tree, with up to threads.Cores() workers (at most
// 8). When no thread can be started, the walk lists every directory itself.
[[nodiscard]] std::error_code WalkFolderSideBySide(FileSystem& files, Threads& threads, const std::string& path,
                                                   const std::optional<FileId>& expected, const WalkGoing& going,
                                                   FolderTree& tree);

// Side by side on threads when given, else WalkFolder's walk on this thread.
[[nodiscard]] std::error_code WalkFolderOn(FileSystem& files, Threads* threads, const std::string& path,
                                           const std::optional<FileId>& expected, const WalkGoing& going,
                                           FolderTree& tree);

}  // namespace kw
