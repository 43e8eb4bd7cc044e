#include "engine/free_space_go.h"

#include <string>

namespace kw {

bool RunGo(FreeSpaceWipe& wipe, UserInterface& ui, char driveChar, const GoSteps& steps) {
  ui.SetBusyCursor(true);
  steps.setGoEnabled(false);
  ui.SetStatus(std::string(FreeSpaceWipe::kProgressText), true);
  const auto work = [&wipe, driveChar] { wipe.WipeFreeSpace(driveChar); };
  try {
    if (steps.run) {
      if (!steps.run(work)) return false;
    } else {
      work();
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

}  // namespace kw
