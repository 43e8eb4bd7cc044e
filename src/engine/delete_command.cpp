#include "engine/delete_command.h"

#include "engine/desktop_trace_cleaning.h"
#include "engine/folder_walk.h"
#include "platform/folder_tree.h"

namespace kw {

namespace {

void Deleted(const std::string& path, UserInterface& ui) { ui.SetStatus("file " + path + " deleted...", false); }

void NotDeleted(const std::string& path, UserInterface& ui) {
  // Missing, another file now, read-only, in use or denied: one text for
  // every cause.
  const std::string text = "error: file " + path + " not found. not deleted.";
  ui.SetStatus(text, false);
  ui.ShowMessage(text);
}

// Removes one entry of the tree through its directory's handle; false when
// it stays.
bool Remove(FolderCursor& cursor, std::size_t directory, const std::string& name, const FileId& id, bool isDirectory,
            FileSystem& files, const StopFlag& stop) {
  if (stop.Requested()) throw Stopped{};
  FileHandle handle = kNoFile;
  if (cursor.Enter(directory, handle)) return false;
  return !files.RemoveFromFolder(handle, name, id, isDirectory);
}

// The folder last, from the directory that holds it, where its entry there
// is still the directory walked.
bool RemoveFolderItself(const FolderTree& tree, FileSystem& files) {
  const std::size_t slash = tree.path.rfind('\\');
  if (slash == std::string::npos) return false;
  const std::string name = tree.path.substr(slash + 1);
  std::string parent = tree.path.substr(0, slash);
  if (parent.size() == 2 && parent[1] == ':') parent += '\\';
  FileHandle holder = kNoFile;
  if (files.OpenFolder(parent, holder)) return false;
  const bool removed = !files.RemoveFromFolder(holder, name, tree.directories[0].id, true);
  static_cast<void>(files.TryClose(holder));
  return removed;
}

}  // namespace

FolderDeletion DeleteFolderTree(FileSystem& files, UserInterface& ui, const StopFlag& stop, const std::string& path,
                                const std::optional<NameIdentity>& identity, const OverwrittenFiles& overwritten,
                                Threads* threads) {
  FolderDeletion result;
  FolderTree tree;
  const std::optional<FileId> expected = identity ? std::optional<FileId>(identity->entry) : std::nullopt;
  const auto going = [&](const FolderTree&) { return !stop.Requested(); };
  if (WalkFolderOn(files, threads, path, expected, going, tree)) return result;
  if (tree.stopped) throw Stopped{};
  result.found = true;
  {
    FolderCursor cursor(files, tree);
    for (const FolderTree::Entry& file : tree.files) {
      const std::string filePath = tree.PathOf(file.directory, file.entry.name);
      // Only the contents the last Wipe destroyed: a file added since, or
      // one left out, keeps its name.
      if (overwritten.count(Key(file.entry.id)) != 0 &&
          Remove(cursor, file.directory, file.entry.name, file.entry.id, false, files, stop)) {
        Deleted(filePath, ui);
        result.removedFiles.push_back(filePath);
      } else {
        result.stays.push_back(filePath);
      }
    }
    // They hold no contents of their own; what they lead to is not touched.
    for (const FolderTree::Entry& other : tree.others) {
      if (!Remove(cursor, other.directory, other.entry.name, other.entry.id, false, files, stop))
        result.stays.push_back(tree.PathOf(other.directory, other.entry.name));
    }
    for (const FolderTree::Left& left : tree.left) result.stays.push_back(tree.PathOf(left.directory, left.name));
    // Deepest first: the walk's order lists each directory before its own.
    for (std::size_t d = tree.directories.size(); d-- > 1;) {
      const FolderTree::Directory& directory = tree.directories[d];
      if (!Remove(cursor, directory.parent, directory.name, directory.id, true, files, stop))
        result.stays.push_back(tree.PathOf(d) + "\\");
    }
  }
  if (RemoveFolderItself(tree, files)) {
    result.removed = true;
    Deleted(path, ui);
  } else {
    result.stays.push_back(path + "\\");
  }
  return result;
}

std::vector<DeleteOutcome> DeletePickedFiles(const PickList& picks, const CommandPorts& ports,
                                             const std::vector<WipedFolder>& wiped) {
  std::vector<DeleteOutcome> outcomes;
  outcomes.reserve(picks.size());
  std::vector<std::string> stays;
  static const OverwrittenFiles kNone;
  // The names removed lose their recent-files entries too, also those
  // removed before a stop; a folder's files with them.
  std::vector<std::string> removedInFolders;
  const auto forgetRemoved = [&] {
    std::vector<std::string> removed = removedInFolders;
    for (const DeleteOutcome& outcome : outcomes) {
      if (outcome.deleted) removed.push_back(outcome.path);
    }
    ForgetRemovedNames(removed, ports);
  };
  for (std::size_t i = picks.size(); i-- > 0;) {
    if (ports.stop.Requested()) {
      forgetRemoved();
      throw Stopped{};
    }
    const PickedFile& picked = picks[i];
    if (picked.folder) {
      const OverwrittenFiles* overwritten = &kNone;
      for (const WipedFolder& folder : wiped)
        if (folder.path == picked.path) overwritten = &folder.overwritten;
      FolderDeletion deletion;
      try {
        deletion = DeleteFolderTree(ports.files, ports.ui, ports.stop, picked.path, picked.identity, *overwritten,
                                    ports.threads);
      } catch (const Stopped&) {
        forgetRemoved();
        throw;
      }
      removedInFolders.insert(removedInFolders.end(), deletion.removedFiles.begin(), deletion.removedFiles.end());
      outcomes.push_back({picked.path, deletion.removed});
      if (!deletion.found) NotDeleted(picked.path, ports.ui);
      else stays.insert(stays.end(), deletion.stays.begin(), deletion.stays.end());
      continue;
    }
    // Only where the name still leads to the file picked under it: a
    // directory moved or replaced by a link meanwhile would otherwise make
    // Delete remove a file the user never picked. A name that led to no file
    // when it was picked has nothing to tell another file from, as for Wipe.
    const std::error_code result = picked.identity ? ports.files.DeletePicked(picked.path, *picked.identity)
                                                   : ports.files.DeleteFile(picked.path);
    outcomes.push_back({picked.path, !result});
    if (!result) Deleted(picked.path, ports.ui);
    else NotDeleted(picked.path, ports.ui);
  }
  if (!stays.empty()) ports.ui.ShowMessage(StaysMessage(stays));
  forgetRemoved();
  return outcomes;
}

}  // namespace kw
