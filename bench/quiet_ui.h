#pragma once
// A user interface that shows nothing: what is measured is the wipe alone.

#include <string>

#include "engine/user_interface.h"

namespace kw::bench {

class QuietUi final : public UserInterface {
 public:
  void ShowMessage(const std::string&) override {}
  bool Confirm(const std::string&) override { return true; }  // a bench answers OK
  void SetStatus(const std::string&, bool) override {}
  void SetBusyCursor(bool) override {}
};

}  // namespace kw::bench
