/*
 * A drive picker listing the file system's drives by lower-case letter and root. When it is linked
 * to a directory list, the user's choice moves that list to the drive's root. A failure puts the
 * combo back on the list's drive and is reported with the drive name. When the list changes
 * directory, it calls FollowDrive, which only moves the selection.
 */
#include "widgets/drive_combo_box.h"

#include <cctype>
#include <stdexcept>
#include <string>

#include "platform/drive_map.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "terminal/application.h"
#include "widgets/directory_list_box.h"

namespace kw {

DriveComboBox::DriveComboBox(FileSystem& files, QWidget* parent) : QComboBox(parent) {
  setEditable(false);
  // Each item reads "d:  [root]" and holds its lower-case letter as its data, which IndexOf and
  // Drive look up.
  for (const kw::Drive& drive : files.Drives().drives()) {
    const char letter = AsciiLower(drive.letter);
    addItem(
        QString(QChar(letter)) + QStringLiteral(":  [") + QString::fromStdString(drive.root) + QStringLiteral("]"),
        QChar(letter));
  }
  setCurrentIndex(-1);
  // A current directory that lies on no drive chooses none.
  const std::optional<std::string> current = files.GetCurrentDir();
  // IndexOf returns -1 for a letter that is not listed, so that too chooses no drive.
  if (current && current->size() >= 2 && (*current)[1] == ':') setCurrentIndex(IndexOf((*current)[0]));
  connect(this, &QComboBox::activated, this, [this](int index) {
    const char letter = index < 0 ? '\0' : static_cast<char>(itemData(index).toChar().toLatin1());
    Guard([&] {
      try {
        // A failure comes back with the drive's name in front, such as "D: " followed by the
        // error's text.
        SetDrive(letter);
      } catch (const std::exception& error) {
        // The user chose the drive: the message says which one failed.
        throw std::runtime_error(DriveName(letter) + " " + error.what());
      }
    });
  });
}

std::string DriveComboBox::DriveName(char letter) {
  // For example, 'd' gives "D:".
  return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))) + ":";
}

char DriveComboBox::Drive() const {
  const int index = currentIndex();
  if (index < 0) return '\0';
  return static_cast<char>(itemData(index).toChar().toLatin1());
}

int DriveComboBox::IndexOf(char letter) const { return findData(QChar(AsciiLower(letter))); }

void DriveComboBox::SetDrive(char letter) {
  // With no directory list there is nothing to change except this combo's own selection.
  if (dirList_ == nullptr) {
    setCurrentIndex(IndexOf(letter));
    return;
  }
  // The list's drive is saved before the change so that a failure can put the combo back on it.
  const char before = dirList_->Drive();
  try {
    // Choosing the drive already shown leaves the directory as it is instead of going to the
    // drive's root.
    if (AsciiLower(letter) != before) dirList_->SetDrive(letter);
    else setCurrentIndex(IndexOf(letter));
  } catch (...) {
    // Back on the drive the directory list still shows.
    setCurrentIndex(before == '\0' ? -1 : IndexOf(before));
    throw;
  }
}

void DriveComboBox::SetDirList(DirectoryListBox* dirList) {
  dirList_ = dirList;
  if (dirList_ != nullptr) {
    dirList_->SetDriveCombo(this);
    // The link runs both ways, and the combo follows the list only once the list has a directory.
    if (dirList_->Drive() != '\0') FollowDrive(dirList_->Drive());
  }
}

// Only the selection moves here. setCurrentIndex does not emit activated, so this never calls back
// into the directory list.
void DriveComboBox::FollowDrive(char letter) { setCurrentIndex(letter == '\0' ? -1 : IndexOf(letter)); }

}  // namespace kw
