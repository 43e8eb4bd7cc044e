#pragma once
// The file list box: the files of one directory that match "*.*", sorted by
// name, without directories and without hidden or system files. Extended
// multiple selection; a drag source.

#include <QPoint>
#include <string>

#include "widgets/list_box.h"

namespace kw {

class FileSystem;

class FileListBox : public ListBox {
  Q_OBJECT
 public:
  // Lists the directories of files.
  explicit FileListBox(FileSystem& files, QWidget* parent = nullptr);

  // The directory listed, as a program path ("C:\" or "C:\Data").
  const std::string& Directory() const { return directory_; }
  // Lists directory. One that cannot be read (gone, no permission) lists
  // nothing; this never raises.
  void SetDirectory(const std::string& directory);
  // Lists the directory again, as it now is; the names still there stay
  // selected.
  void Update();

  const std::string& Mask() const { return mask_; }

  // Sorts names as the list shows them: letters without regard to case, ties
  // by their bytes.
  static bool NameLess(const std::string& a, const std::string& b);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void List();
  FileSystem& files_;
  std::string directory_;
  std::string mask_ = "*.*";  // matches every name
  // A press without Ctrl or Shift on a selected item keeps the selection
  // whole, so that all of it can be dragged; released without a drag, it
  // selects just that item.
  bool keptSelection_ = false;
  QPoint pressPos_;
};

}  // namespace kw
