#pragma once
// The desktop shell's "open document", handed to what opens files (Help).

#include <string>
#include <utility>

#include "platform/drive_map.h"

namespace kw {

class Shell {
 public:
  virtual ~Shell() = default;
  // Opens document with the desktop's default application, running in
  // directory (a program path; its host directory is used). The result is
  // not examined and nothing is reported.
  virtual void OpenDocument(const std::string& document, const std::string& directory) = 0;
};

// Runs "xdg-open <document>" (found on PATH; the program's name can be
// changed for tests) in a grandchild process, so that nothing waits for it and
// no zombie is left behind. No shell command line is involved. Program
// directories go through drives (none: no directory names a drive).
class HostShell final : public Shell {
 public:
  explicit HostShell(const DriveMap* drives = nullptr, std::string opener = "xdg-open")
      : drives_(drives), opener_(std::move(opener)) {}
  void OpenDocument(const std::string& document, const std::string& directory) override;

  // The host directory a program directory stands for: through the drive
  // map, or, when it names no drive (the program lies under no drive), the
  // directory of the program file itself.
  std::string HostDirectory(const std::string& directory) const;

 private:
  const DriveMap* drives_;
  std::string opener_;
};

}  // namespace kw
