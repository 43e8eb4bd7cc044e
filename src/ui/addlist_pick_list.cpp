#include "ui/addlist_pick_list.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QPushButton>
#include <algorithm>
#include <functional>

#include "desktop/screen.h"
#include "ui/addlist.h"
#include "widgets/directory_list_box.h"
#include "widgets/file_list_box.h"
#include "widgets/list_box.h"
#include "widgets/panel.h"

namespace kw {

int MaxItemWidth(const ListBox& box) {
  int widest = 0;
  for (const std::string& item : box.Items()) widest = std::max(widest, box.TextWidth(item));
  return widest;
}

void SetHorizontalExtent(ListBox& box) { box.SetHorizontalExtent(MaxItemWidth(box) + 20); }

std::string PickedPath(const std::string& fileDirectory, const std::string& treeDirectory, const std::string& name) {
  const std::size_t firstBackslash = treeDirectory.find('\\');
  const bool root = firstBackslash != std::string::npos && firstBackslash + 1 == treeDirectory.size();
  return root ? fileDirectory + name : fileDirectory + "\\" + name;
}

std::vector<int> SelectedRowsLastFirst(const ListBox& box) {
  // The selection's ranges, not a test of every row: a long list with a
  // few rows selected costs what the selection costs.
  std::vector<int> rows;
  const QModelIndexList selected = box.selectionModel()->selectedIndexes();
  rows.reserve(static_cast<std::size_t>(selected.size()));
  for (const QModelIndex& index : selected)
    if (index.row() >= 0 && index.row() < box.Count()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end(), std::greater<int>());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

// ---- the main window's pick-list handlers ----

void Tmain::addfiles() {
  const std::string& directory = filelist->Directory();
  const std::string& treeDirectory = dirtree1->Directory();
  // From the file list's last item to its first: one add appends the
  // selected names in descending order.
  std::vector<std::string> paths;
  for (int row : SelectedRowsLastFirst(*filelist))
    paths.push_back(PickedPath(directory, treeDirectory, filelist->Item(row)));
  AppendToPickList(paths);
}

void Tmain::AppendToPickList(const std::vector<std::string>& programPaths) {
  status->SetCaption("adding selected files");
  ScreenCursor::SetBusy(true);
  for (const std::string& path : programPaths)
    Pick(!files_.FileExists(path) && files_.DirectoryExists(path) ? PickFolder(files_, path)
                                                                  : PickFile(files_, path));
  UpdatePickListScroll();
  wipebutton->setEnabled(true);
  Clear1->setEnabled(true);
  status->SetCaption("file(s) added");
  ScreenCursor::SetBusy(false);
}

void Tmain::BitBtn1Click(QObject*) { addfiles(); }

bool Tmain::pickedboxDragOver(QObject*, QObject* Source) { return Source != nullptr && Source == filelist; }

void Tmain::pickedboxDragDrop(QObject*, QObject*) {
  // What is selected in the file list is what was dragged; where it was
  // dropped plays no part.
  addfiles();
}

void Tmain::AddFolder1Click(QObject*) {
  const std::string& folder = dirtree1->Directory();
  if (!MayPickFolderAt(files_, folder, start_.homeDirectory)) {
    ui_.ShowMessage(RefusedFolderText(folder));
    return;
  }
  AppendToPickList({folder});
}

void Tmain::pickedboxClick(QObject*) {
  Remove1->setEnabled(true);
  FullPath1->setEnabled(true);
}

void Tmain::Remove1Click(QObject*) {
  // Last to first, so that the rows not yet visited keep their places.
  for (int row : SelectedRowsLastFirst(*pickedbox)) Unpick(row);
  if (pickedbox->Count() == 0) DisablePickListCommands();
  status->SetCaption("file name removed from list");
}

void Tmain::Clear1Click(QObject*) {
  UnpickAll();
  DisablePickListCommands();
  status->SetCaption("cleared");
}

void Tmain::DisablePickListCommands() {
  Clear1->setEnabled(false);
  Remove1->setEnabled(false);
  FullPath1->setEnabled(false);
  wipebutton->setEnabled(false);
}

void Tmain::FullPath1Click(QObject*) {
  for (int row : SelectedRowsLastFirst(*pickedbox)) ui_.ShowMessage(pathList_.at(static_cast<std::size_t>(row)).path);
}

void Tmain::UpdatePickListScroll() { SetHorizontalExtent(*pickedbox); }

// The only three ways the pick list and pickedbox's names change: always
// together, so that row i of the box is file i of the list.

void Tmain::Pick(PickedFile file) {
  // The name as the file list shows it, a folder's with a backslash.
  pickedbox->Add(PickedName(file));
  pathList_.Append(std::move(file));
}

void Tmain::Unpick(int row) {
  pickedbox->Delete(row);
  pathList_.RemoveAt(static_cast<std::size_t>(row));
}

void Tmain::UnpickAll() {
  pickedbox->Clear();
  pathList_.Clear();
}

}  // namespace kw
