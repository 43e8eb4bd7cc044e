#pragma once
// The engine's user side for the drivers: every message box is a line
// "Kestrane Wipe: <text>" on standard error and is answered at once; the last
// status text is kept for the driver to print when it ends.

#include <cstdio>
#include <string>

#include "engine/user_interface.h"

namespace kw::faults {

class TerminalUi final : public UserInterface {
 public:
  void ShowMessage(const std::string& text) override {
    std::fprintf(stderr, "Kestrane Wipe: %s\n", text.c_str());
    std::fflush(stderr);
  }
  void SetStatus(const std::string& text, bool) override { status = text; }
  void SetBusyCursor(bool) override {}

  std::string status;
};

}  // namespace kw::faults
