#pragma once
// The drive combo box: the drives of the drive map. Choosing one moves the
// linked directory list (if any) to that drive's root. When the user's
// choice cannot be reached, the message names the drive ("D: I/O error 2:
// ...") and the box goes back to the drive the directory list still shows.

#include <QComboBox>
#include <string>

namespace kw {

class DirectoryListBox;
class FileSystem;

class DriveComboBox : public QComboBox {
  Q_OBJECT
 public:
  // Lists the drives of files and starts on the drive of the process's
  // current directory (none when it lies on no drive).
  explicit DriveComboBox(FileSystem& files, QWidget* parent = nullptr);

  // The chosen drive's letter in lower case, NUL when none is chosen.
  char Drive() const;
  // Chooses the drive and, when linked, moves the directory list to it
  // (raises IoError when that cannot be done; the choice then stays as it was).
  void SetDrive(char letter);

  // Links the box to a directory list, which then keeps it on its drive.
  void SetDirList(DirectoryListBox* dirList);
  DirectoryListBox* DirList() const { return dirList_; }

  // "D:" for 'd'.
  static std::string DriveName(char letter);

  // Shows letter without moving anything; the directory list calls it.
  void FollowDrive(char letter);

 private:
  int IndexOf(char letter) const;
  DirectoryListBox* dirList_ = nullptr;
};

}  // namespace kw
