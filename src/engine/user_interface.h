#pragma once
// What the engine needs of the user's side; the application supplies it.

#include <string>

namespace kw {

class UserInterface {
 public:
  virtual ~UserInterface() = default;
  // A message box with one OK button; returns when the user has closed it.
  virtual void ShowMessage(const std::string& text) = 0;
  // A question with OK and Cancel; true for OK. A side that cannot ask
  // answers Cancel, so that nothing is written unasked.
  virtual bool Confirm(const std::string& /*text*/) { return false; }
  // Sets the status line's text; repaints it at once when repaintNow is set.
  virtual void SetStatus(const std::string& text, bool repaintNow) = 0;
  // The screen cursor: busy (hourglass) or default.
  virtual void SetBusyCursor(bool busy) = 0;
  // How far a free-space wipe has come: written of target bytes, elapsedMs
  // after its writing began. For a side that shows a line of progress of its
  // own (the terminal); the window reads the status text, so by default
  // nothing.
  virtual void ShowProgress(long long /*written*/, long long /*target*/, long long /*elapsedMs*/) {}
};

}  // namespace kw
