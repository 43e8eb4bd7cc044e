#pragma once
// The desktop's traces of this machine's user: the thumbnail cache under
// $XDG_CACHE_HOME and the recent-files lists under $XDG_DATA_HOME, of the
// user running the program (a file wiped by root for another user leaves
// that user's traces alone: they are that user's to clean).

#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop_traces.h"
#include "platform/host_file_system.h"

namespace kw {

// Where the running user's traces live, absolute host directories; empty
// when there is nowhere to look.
struct DesktopHomes {
  std::string home;       // $HOME: KDE's entries may name their files under it as "$HOME/..."
  std::string cacheHome;  // $XDG_CACHE_HOME, else ~/.cache
  std::string dataHome;   // $XDG_DATA_HOME, else ~/.local/share
};

// The homes from these variables' values (each may be null); a relative
// value counts as unset.
DesktopHomes DesktopHomesOf(const char* home, const char* xdgCacheHome, const char* xdgDataHome);
// The homes of this process's environment: read once, by main().
DesktopHomes DesktopHomesFromEnvironment();

class HostDesktopTraces final : public DesktopTraces {
 public:
  // thumbnailFiles, when given (a test's layer over this machine), writes
  // the thumbnails opened instead of the traces' own layer.
  explicit HostDesktopTraces(DesktopHomes homes, FileSystem* thumbnailFiles = nullptr);
  ~HostDesktopTraces() override;
  HostDesktopTraces(const HostDesktopTraces&) = delete;
  HostDesktopTraces& operator=(const HostDesktopTraces&) = delete;

  const DesktopHomes& Homes() const { return homes_; }

  void LookAtThumbnailFolders() override;
  std::vector<OpenedThumbnail> OpenThumbnails(const std::string& hostPath) override;
  FileSystem& ThumbnailFiles() override { return thumbnailWriter_ != nullptr ? *thumbnailWriter_ : thumbnailFiles_; }
  std::error_code RemoveThumbnail(const OpenedThumbnail& thumbnail) override;
  RecentCleaning ForgetRecent(const std::vector<std::string>& hostPaths) override;

 private:
  struct Folder {
    int fd;
    std::string path;
  };
  void CloseFolders();
  // Keeps the open folder for the look-ups when it holds anything, else closes it.
  void Keep(int fd, std::string path);

  const DesktopHomes homes_;
  // Writes through the open thumbnails' descriptors; names no drive.
  HostFileSystem thumbnailFiles_;
  FileSystem* const thumbnailWriter_;
  std::vector<Folder> folders_;  // read by OpenThumbnails on several threads, changed between commands
};

}  // namespace kw
