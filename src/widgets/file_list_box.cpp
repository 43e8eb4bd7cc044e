#include "widgets/file_list_box.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <algorithm>
#include <set>

#include "platform/file_system.h"

namespace kw {

FileListBox::FileListBox(FileSystem& files, QWidget* parent) : ListBox(parent), files_(files) {
  setUniformItemSizes(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextElideMode(Qt::ElideRight);
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
  setDefaultDropAction(Qt::CopyAction);
}

bool FileListBox::NameLess(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; };
    const unsigned char ca = fold(static_cast<unsigned char>(a[i]));
    const unsigned char cb = fold(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

void FileListBox::SetDirectory(const std::string& directory) {
  directory_ = directory;
  List();
}

void FileListBox::Update() {
  std::set<std::string> selected;
  for (const QModelIndex& index : selectionModel()->selectedIndexes())
    if (index.row() >= 0 && index.row() < Count()) selected.insert(Item(index.row()));
  List();
  if (selected.empty()) return;
  // One selection of ranges, not one change per row.
  QItemSelection selection;
  for (int row = 0; row < Count(); ++row)
    if (selected.count(Item(row)) != 0) selection.select(model_->index(row), model_->index(row));
  selectionModel()->select(selection, QItemSelectionModel::Select);
}

void FileListBox::List() {
  std::vector<std::string> names;
  // An unreadable or vanished directory lists nothing.
  if (files_.ListFiles(directory_, names)) names.clear();
  std::sort(names.begin(), names.end(), NameLess);
  SetItems(std::move(names));
}

void FileListBox::mousePressEvent(QMouseEvent* event) {
  keptSelection_ = false;
  const QModelIndex index = indexAt(event->position().toPoint());
  const bool plain = (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) == 0;
  if (event->button() == Qt::LeftButton && plain && index.isValid() && selectionModel()->isSelected(index)) {
    keptSelection_ = true;
    pressPos_ = event->position().toPoint();
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    event->accept();
    return;
  }
  ListBox::mousePressEvent(event);
}

void FileListBox::mouseMoveEvent(QMouseEvent* event) {
  if (keptSelection_) {
    if ((event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
      keptSelection_ = false;
      startDrag(Qt::CopyAction);
    }
    event->accept();
    return;
  }
  ListBox::mouseMoveEvent(event);
}

void FileListBox::mouseReleaseEvent(QMouseEvent* event) {
  if (keptSelection_) {
    // Released without a drag: the click narrows the selection to the
    // clicked file. The view gets the press it was not given, which on a
    // selected item changes nothing and sets the anchor of a later
    // Shift+click, and then the release, which selects just that item.
    keptSelection_ = false;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(pressPos_), event->globalPosition(), Qt::LeftButton,
                      Qt::LeftButton, event->modifiers());
    ListBox::mousePressEvent(&press);
  }
  ListBox::mouseReleaseEvent(event);
}

}  // namespace kw
