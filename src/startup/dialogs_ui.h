#pragma once
// The engine's side of the user through a set of dialogs alone: messages and
// questions in the dialogs' boxes (the terminal's, or the window program's
// before it has a window), no status line, no cursor.

#include <string>

#include "engine/user_interface.h"
#include "terminal/dialogs.h"

namespace kw {

class DialogsUserInterface final : public UserInterface {
 public:
  explicit DialogsUserInterface(Dialogs& dialogs) : dialogs_(dialogs) {}
  void ShowMessage(const std::string& text) override { dialogs_.ShowMessage(text); }
  bool Confirm(const std::string& text) override { return dialogs_.Confirm(text); }
  void SetStatus(const std::string&, bool) override {}
  void SetBusyCursor(bool) override {}

 private:
  Dialogs& dialogs_;
};

}  // namespace kw
