/*
 * Turns a finished folder walk into the plan Wipe follows, and into the texts it shows. PlanFolder
 * picks the listed files to overwrite and gathers what stays, with a reason. ListFolderToWipe runs
 * the walk with status and stop, then plans it. OpenListedFile and OpenFailure serve the overwrite
 * that follows.
 */
#include "engine/folder_plan.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <utility>

#include "engine/folder_walk.h"
#include "engine/listed_paths.h"

namespace kw {

namespace {

// Any value outside these three cases falls through to an empty suffix, so the path is shown bare.
const char* Reason(FolderTree::Why why) {
  switch (why) {
    case FolderTree::Why::kNoAccess:
      return " (no access)";
    case FolderTree::Why::kOtherFileSystem:
      return " (another file system)";
    case FolderTree::Why::kChanged:
      return " (changed while it was listed)";
  }
  return "";
}

}  // namespace

// Names are counted over the whole tree first, because a name's fate depends on names later in the
// walk. A file with 3 links but 2 names here puts both names in left. One with 2 links and 2 names
// is wiped once.
FolderPlan PlanFolder(FolderTree tree) {
  FolderPlan plan;
  // Names in the tree of each file that has more than one.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> names;
  for (const FolderTree::Entry& file : tree.files)
    if (file.entry.links > 1) ++names[Key(file.entry.id)];
  std::set<std::pair<std::uint64_t, std::uint64_t>> planned;
  for (std::size_t i = 0; i < tree.files.size(); ++i) {
    const FolderTree::Entry& file = tree.files[i];
    if (file.entry.links > 1) {
      const auto key = Key(file.entry.id);
      // Its contents belong to a name the user did not pick too.
      if (names[key] < file.entry.links) {
        plan.left.push_back(tree.PathOf(file.directory, file.entry.name) + " (has names outside the folder)");
        continue;
      }
      if (!planned.insert(key).second) continue;  // overwritten under its first name
    }
    plan.toWipe.push_back(i);
    plan.bytes += file.entry.size;
  }
  for (const FolderTree::Left& left : tree.left)
    plan.left.push_back(tree.PathOf(left.directory, left.name) + Reason(left.why));
  // The tree moves in only after its last PathOf call, and moving the vector keeps the indices in
  // toWipe valid.
  plan.tree = std::move(tree);
  return plan;
}

std::optional<FolderPlan> ListFolderToWipe(FileSystem& files, const std::string& path,
                                           const std::optional<FileId>& expected, UserInterface& ui,
                                           const StopFlag& stop, Threads* threads) {
  FolderTree tree;
  // The walk calls this after each directory; once a stop is requested it returns false, and the
  // walk sets tree.stopped.
  const auto going = [&](const FolderTree& soFar) {
    const std::size_t files = soFar.files.size();
    ui.SetStatus("listing " + path + " — " + std::to_string(files) + (files == 1 ? " file" : " files"), false);
    return !stop.Requested();
  };
  ui.SetStatus("listing " + path, true);
  // Any error from the walk gives no plan; a stop returns no error, so it is told apart through
  // tree.stopped.
  if (WalkFolderOn(files, threads, path, expected, going, tree)) return std::nullopt;
  if (tree.stopped) throw Stopped{};
  return PlanFolder(std::move(tree));
}

std::error_code OpenListedFile(FileSystem& files, FolderCursor& cursor, const FolderTree::Entry& file,
                               bool clearReadOnly, FileHandle& handle, std::int64_t& size) {
  handle = kNoFile;
  FileHandle directory = kNoFile;
  if (const std::error_code error = cursor.Enter(file.directory, directory)) return error;
  std::error_code opened = files.OpenInFolder(directory, file.entry, handle, size);
  // The open is retried once, and only when it was refused, clearReadOnly is set and clearing
  // reported no error.
  if (opened == std::errc::permission_denied && clearReadOnly &&
      !files.ClearReadOnlyInFolder(directory, file.entry.name, file.entry.id))
    opened = files.OpenInFolder(directory, file.entry, handle, size);
  return opened;
}

std::string OpenFailure(const std::error_code& error) {
  // These errors mean the entry is no longer what the walk listed; anything besides them and
  // EACCES reads as no access.
  if (error.value() == ESTALE || error.value() == ELOOP || error.value() == ENOTDIR)
    return " (changed while it was listed)";
  if (error.value() == EACCES) return " (read-only or no access)";
  return " (no access)";
}

std::string ShortBytes(std::int64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  // Moves up a unit before %.1f would round to 1000.0: 999,950 bytes shows as 1.0 MB, 1,234,567 as
  // 1.2 MB. Beyond EB the value stays in EB.
  while (value >= 999.95 && unit + 1 < std::size(units)) {
    value /= 1000.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string FolderQuestion(std::size_t files, std::int64_t bytes, std::size_t folders) {
  return "Wipe " + std::to_string(files) + (files == 1 ? " file (" : " files (") + ShortBytes(bytes) + ") in " +
         std::to_string(folders) + (folders == 1 ? " folder?" : " folders?");
}

std::string LeftMessage(const std::vector<std::string>& paths) {
  return ListedPaths("These were left as they were:", paths);
}

std::string StaysMessage(const std::vector<std::string>& paths) {
  return ListedPaths("These were not deleted (not overwritten by the last Wipe, or still holding something):", paths);
}

}  // namespace kw
