#pragma once
// The engine's side of the user in the main window: the status line, the
// screen cursor and the message boxes.

#include "engine/user_interface.h"

namespace kw {

class Tmain;

class MainUserInterface final : public UserInterface {
 public:
  explicit MainUserInterface(Tmain& form) : form_(form) {}
  void ShowMessage(const std::string& text) override;
  bool Confirm(const std::string& text) override;
  void SetStatus(const std::string& text, bool repaintNow) override;
  void SetBusyCursor(bool busy) override;

 private:
  Tmain& form_;
};

}  // namespace kw
