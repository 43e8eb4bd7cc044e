#include "engine/free_space_go.h"

#include <cctype>
#include <string>

namespace kw {

bool RunGo(UserInterface& ui, const GoSteps& steps, const std::function<void()>& wipe) {
  ui.SetBusyCursor(true);
  steps.setGoEnabled(false);
  ui.SetStatus(std::string(FreeSpaceWipe::kProgressText), true);
  try {
    if (steps.run) {
      if (!steps.run(wipe)) return false;
    } else {
      wipe();
    }
  } catch (...) {
    if (!steps.reportError) throw;
    // The error is shown; then Go can be pressed again, under the default
    // cursor: the wipe has cleaned up what it wrote.
    steps.reportError();
    steps.setGoEnabled(true);
    ui.SetBusyCursor(false);
    return true;
  }
  steps.setGoEnabled(true);
  ui.SetBusyCursor(false);
  return true;
}

bool RunGo(FreeSpaceWipe& wipe, UserInterface& ui, char driveChar, const GoSteps& steps) {
  FileSystem& files = wipe.Files();
  const FreeSpaceTarget target{driveChar, DriveShownName(driveChar)};
  bool stopped = false;  // without a runner to say so
  const bool ran = RunGo(ui, steps, [&] { stopped = !RunFreeSpaceCommand(wipe, target, files, ui).done; });
  return ran && !stopped;
}

}  // namespace kw
