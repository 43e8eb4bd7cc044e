/*
 * Records each message and answers each confirmation from a queue of scripted answers, calling the
 * optional hooks while the dialog would be open. The constructor installs the object as the
 * application's error dialogs and the destructor puts back the previous handler.
 */
#include "ui/support/scripted_dialogs.h"

#include <gtest/gtest.h>

#include "terminal/application.h"

namespace kw::testing {

ScriptedDialogs::ScriptedDialogs() : previous_(Application::SetErrorDialogs(this)) {}

ScriptedDialogs::~ScriptedDialogs() { Application::SetErrorDialogs(previous_); }

void ScriptedDialogs::ShowMessage(const std::string& text) {
  messages.push_back(text);
  if (onMessage) onMessage(text);
}

bool ScriptedDialogs::Confirm(const std::string& text) {
  confirmations.push_back(text);
  if (onConfirm) onConfirm(text);
  // With no scripted answer left, the test fails and the confirmation counts as Cancel.
  if (answers_.empty()) {
    ADD_FAILURE() << "unexpected confirmation: " << text;
    return false;
  }
  const bool ok = answers_.front();
  answers_.pop_front();
  return ok;
}

void RecordingShell::OpenDocument(const std::string& document, const std::string& directory) {
  calls.push_back({document, directory});
}

}  // namespace kw::testing
