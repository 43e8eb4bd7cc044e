#pragma once
// The directory list box: the current directory with its parents above it
// and its subdirectories below. Opening an entry (double click, Enter) makes
// it the box's directory and the process's current directory, and passes it
// on to the linked file list and drive combo box.

#include <QAbstractListModel>
#include <QListView>
#include <string>
#include <vector>

namespace kw {

class FileListBox;
class FileSystem;
class DriveComboBox;

class DirectoryListModel final : public QAbstractListModel {
  Q_OBJECT
 public:
  struct Entry {
    std::string text;  // "c:\" for the root, else the directory's name
    std::string path;  // program path: "C:\", "C:\Data"
    int level;         // 0 for the root
    bool open;         // the current directory or one of its parents
  };
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  void Reset(std::vector<Entry> entries);
  const std::vector<Entry>& entries() const { return entries_; }

  static constexpr int kLevelRole = Qt::UserRole + 1;

 private:
  std::vector<Entry> entries_;
};

class DirectoryListBox : public QListView {
  Q_OBJECT
 public:
  // Shows and makes current the directories of files.
  explicit DirectoryListBox(FileSystem& files, QWidget* parent = nullptr);

  // The directory shown, as the file layer names it ("C:\", "C:\Data").
  const std::string& Directory() const { return directory_; }
  // Makes directory current (raises IoError when it cannot) and shows it.
  // A directory that cannot be read shows no subdirectories.
  void SetDirectory(const std::string& directory);
  // The drive letter of the directory, lower case; NUL before the first one.
  char Drive() const;
  // Moves to the root of drive letter.
  void SetDrive(char letter);

  void SetFileList(FileListBox* files) { fileList_ = files; }
  FileListBox* FileList() const { return fileList_; }
  // Set by DriveComboBox::SetDirList.
  void SetDriveCombo(DriveComboBox* drives) { driveCombo_ = drives; }

  int Count() const { return model_->rowCount(); }
  const DirectoryListModel::Entry& Entry(int i) const { return model_->entries().at(static_cast<std::size_t>(i)); }
  // Opens entry i, as a double click on it does.
  void OpenEntry(int i);

  void SetItemHeight(int pixels);
  int ItemHeight() const { return itemHeight_; }

 signals:
  void Changed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void Rebuild();
  FileSystem& files_;
  DirectoryListModel* model_;
  std::string directory_;
  FileListBox* fileList_ = nullptr;
  DriveComboBox* driveCombo_ = nullptr;
  int itemHeight_ = 16;
};

}  // namespace kw
