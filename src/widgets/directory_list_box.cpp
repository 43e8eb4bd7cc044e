/*
 * Shows a directory path as a flat, indented list: the drive root, each parent directory and the
 * current directory come first, marked open, and the current directory's visible subdirectories
 * follow it one level deeper. SetDirectory changes the process's current directory first, then
 * rebuilds the model's entries. After that it passes the directory on to the linked file list and
 * drive combo and emits Changed. The delegate reads each entry's level through kLevelRole to
 * indent it, and it reads the box's item height by reference. Enter and double click open the row
 * they point at.
 */
#include "widgets/directory_list_box.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cctype>

#include "platform/file_system.h"
#include "platform/paths.h"
#include "terminal/application.h"
#include "widgets/drive_combo_box.h"
#include "widgets/file_list_box.h"

namespace kw {

// ---- DirectoryListModel ----

int DirectoryListModel::rowCount(const QModelIndex& parent) const {
  // The list is flat, so only the invisible root has rows.
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant DirectoryListModel::data(const QModelIndex& index, int role) const {
  // An index out of range gives an empty value instead of reading past entries_.
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const Entry& entry = entries_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdString(entry.text);
    case Qt::DecorationRole: {
      // The root, its parents and the current directory get the open folder icon, and
      // subdirectories get the closed one.
      return QApplication::style()->standardIcon(entry.open ? QStyle::SP_DirOpenIcon : QStyle::SP_DirClosedIcon);
    }
    case kLevelRole:
      return entry.level;
    default:
      return {};
  }
}

Qt::ItemFlags DirectoryListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

void DirectoryListModel::Reset(std::vector<Entry> entries) {
  // Bracketing the swap makes attached views drop their indexes and selection before entries_
  // changes.
  beginResetModel();
  entries_ = std::move(entries);
  endResetModel();
}

// ---- DirectoryListBox ----

namespace {

constexpr int kIndent = 10;

// Indents each entry by its level and draws it in a row of the item height.
class DirectoryDelegate final : public QStyledItemDelegate {
 public:
  // height_ refers to the box's itemHeight_, so a new height reaches sizeHint without a new
  // delegate. The box is the delegate's parent and outlives it.
  DirectoryDelegate(const int& height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem indented(option);
    // For example, an entry at level 2 has its rectangle's left edge moved right by 20 pixels
    // before it is painted.
    indented.rect.adjust(kIndent * index.data(DirectoryListModel::kLevelRole).toInt(), 0, 0, 0);
    QStyledItemDelegate::paint(painter, indented, index);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // The hint is widened by the same indent so that the shifted text still fits its row.
    size.setWidth(size.width() + kIndent * index.data(DirectoryListModel::kLevelRole).toInt());
    size.setHeight(height_);
    return size;
  }

 private:
  const int& height_;
};

// "c:" and "c:\" -> "C:\"; "c:\Data\" -> "C:\Data".
std::string NormalDirectoryName(std::string name) {
  // Tracing the cases: "c:\Data\" becomes "C:\Data\", and then the loop removes the trailing
  // separator to give "C:\Data". "c:" gets a separator added to give "C:\". "c:\" is never
  // shortened, because the loop only runs while the name is longer than 3.
  if (name.size() >= 2 && name[1] == ':') name[0] = AsciiUpper(name[0]);
  while (name.size() > 3 && name.back() == '\\') name.pop_back();
  if (name.size() == 2 && name[1] == ':') name += '\\';
  return name;
}

}  // namespace

DirectoryListBox::DirectoryListBox(FileSystem& files, QWidget* parent)
    : QListView(parent), files_(files), model_(new DirectoryListModel(this)) {
  setModel(model_);
  setItemDelegate(new DirectoryDelegate(itemHeight_, this));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextElideMode(Qt::ElideRight);
  setIconSize(QSize(12, 12));
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
}

char DirectoryListBox::Drive() const {
  // Before the first SetDirectory, directory_ is empty, so the result is NUL.
  if (directory_.size() < 2 || directory_[1] != ':') return '\0';
  return AsciiLower(directory_[0]);
}

void DirectoryListBox::SetDrive(char letter) {
  const std::string root = std::string(1, letter) + ":\\";
  SetDirectory(root);
}

void DirectoryListBox::SetDirectory(const std::string& directory) {
  // This runs first, so if it raises, the box, its entries and the linked widgets all keep the old
  // directory.
  files_.SetCurrentDir(directory);
  // The file layer's name for the directory now current; when the system
  // names it by a path no drive holds (a drive's root reached through a
  // symbolic link), the name it was given, in the same form.
  directory_ = files_.GetCurrentDir().value_or(NormalDirectoryName(directory));
  // The entries are rebuilt before the file list, the drive combo and Changed see the new
  // directory.
  Rebuild();
  if (fileList_ != nullptr) fileList_->SetDirectory(directory_);
  if (driveCombo_ != nullptr) driveCombo_->FollowDrive(Drive());
  emit Changed();
}

void DirectoryListBox::Rebuild() {
  std::vector<DirectoryListModel::Entry> entries;
  // The root, then every directory on the way down to the current one.
  const std::size_t rootEnd = directory_.find('\\');
  const std::string root = rootEnd == std::string::npos ? directory_ + "\\" : directory_.substr(0, rootEnd + 1);
  entries.push_back({AsciiLower(root), root, 0, true});
  std::string path = root;
  int level = 0;
  if (rootEnd != std::string::npos) {
    std::size_t start = rootEnd + 1;
    while (start < directory_.size()) {
      std::size_t end = directory_.find('\\', start);
      if (end == std::string::npos) end = directory_.size();
      const std::string name = directory_.substr(start, end - start);
      // Empty parts, which come from doubled separators, add no entry.
      if (!name.empty()) {
        // This avoids a second separator after a root that already ends in one.
        path += (path.back() == '\\' ? "" : "\\") + name;
        entries.push_back({name, path, ++level, true});
      }
      start = end + 1;
    }
  }
  const int current = static_cast<int>(entries.size()) - 1;

  std::vector<std::string> subdirs;
  std::vector<DirEntry> listed;
  // Unreadable: its subdirectories cannot be shown.
  if (!files_.ListDirectory(directory_, listed)) {
    for (DirEntry& entry : listed) {
      // Plain files, hidden directories, and the "." and ".." names are left out.
      if (!(entry.attributes & kAttrDirectory) || (entry.attributes & kAttrHidden)) continue;
      if (entry.name.empty() || entry.name == "." || entry.name == "..") continue;
      subdirs.push_back(std::move(entry.name));
    }
  }
  // The file list's name order is used, so both boxes sort names alike.
  std::sort(subdirs.begin(), subdirs.end(), FileListBox::NameLess);
  const std::string prefix = path.back() == '\\' ? path : path + "\\";
  for (std::string& name : subdirs) {
    std::string sub = prefix + name;
    entries.push_back({std::move(name), std::move(sub), level + 1, false});
  }

  model_->Reset(std::move(entries));
  // After the reset, the current directory's row is selected and scrolled into view.
  const QModelIndex index = model_->index(current);
  setCurrentIndex(index);
  scrollTo(index);
}

void DirectoryListBox::OpenEntry(int i) { SetDirectory(Entry(i).path); }

void DirectoryListBox::SetItemHeight(int pixels) {
  // Scheduling a layout makes the view ask the delegate's sizeHint again, and that now reads the
  // new height.
  itemHeight_ = pixels;
  scheduleDelayedItemsLayout();
}

void DirectoryListBox::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
    // Enter opens the entry: the directory list takes it for itself.
    const int row = currentIndex().row();
    Guard([&] { OpenEntry(row); });
    event->accept();
    return;
  }
  QListView::keyPressEvent(event);
}

void DirectoryListBox::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  if (event->button() == Qt::LeftButton && index.isValid()) {
    const int row = index.row();
    Guard([&] { OpenEntry(row); });
    event->accept();
    return;
  }
  // Other buttons, and clicks on empty space, keep QListView's behaviour.
  QListView::mouseDoubleClickEvent(event);
}

}  // namespace kw
