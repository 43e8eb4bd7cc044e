#pragma once
// The steps of the "Go" button of the unused-space page around the
// free-space wipe: busy cursor, Go disabled, the first status text, the wipe,
// then Go enabled again under the default cursor, also after an error.

#include <functional>

#include "engine/free_space_command.h"
#include "engine/free_space_wipe.h"
#include "engine/user_interface.h"

namespace kw {

struct GoSteps {
  // Switches the Go button.
  std::function<void(bool enabled)> setGoEnabled;
  // Runs the wipe (on a worker, the window alive meanwhile); false when it
  // was stopped. Empty: the wipe runs here.
  std::function<bool(const std::function<void()>&)> run;
  // Called inside the handler of the error that ended the wipe (it shows
  // it, or raises it on); Go is enabled again afterwards. Empty: the error
  // is raised on, Go left disabled.
  std::function<void()> reportError;
};

// The steps around wipe, the free-space command's work (it fills in its
// result). False when the wipe was stopped: the program ends, and no further
// step runs.
bool RunGo(UserInterface& ui, const GoSteps& steps, const std::function<void()>& wipe);

// Go with the free-space command on a wipe made already, of the drive whose
// letter driveChar is ("D:" in its texts).
bool RunGo(FreeSpaceWipe& wipe, UserInterface& ui, char driveChar, const GoSteps& steps);

}  // namespace kw
