#pragma once
// Dialogs for GUI tests: messages are recorded, confirmations are answered
// from a script. Handed to the window (or the command) under test, and the
// default error handler's for the lifetime of the object.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "terminal/dialogs.h"
#include "desktop/shell.h"

namespace kw::testing {

class ScriptedDialogs final : public Dialogs {
 public:
  ScriptedDialogs();
  ~ScriptedDialogs() override;
  ScriptedDialogs(const ScriptedDialogs&) = delete;
  ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

  void ShowMessage(const std::string& text) override;
  bool Confirm(const std::string& text) override;

  // The answers the next confirmations get, in order. A confirmation with no
  // answer left fails the test and is answered "Cancel".
  void Answer(bool ok) { answers_.push_back(ok); }

  std::vector<std::string> messages;
  std::vector<std::string> confirmations;
  // Runs while each message box would be open (on the thread that shows it).
  std::function<void(const std::string&)> onMessage;
  // Runs while each confirmation is open, before it is answered.
  std::function<void(const std::string&)> onConfirm;

 private:
  std::deque<bool> answers_;
  Dialogs* previous_;
};

// Records what the program asks the desktop shell to open; handed to the
// window in place of the host's shell.
class RecordingShell final : public Shell {
 public:
  void OpenDocument(const std::string& document, const std::string& directory) override;

  struct Call {
    std::string document;
    std::string directory;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
};

}  // namespace kw::testing
