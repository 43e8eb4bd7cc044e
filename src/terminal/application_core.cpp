// The parts of the application object that need no window system: the
// title, the end of the run and the default error handler. Both the window
// layer and the terminal layer hold them; what they ask of a window system
// goes through window_system.h.

#include <cstdlib>
#include <utility>

#include "terminal/application.h"
#include "terminal/dialogs.h"
#include "terminal/window_system.h"

namespace kw {

namespace {

struct State {
  std::string title;
  Dialogs* errorDialogs = nullptr;
  bool terminated = false;
  int exitStatus = 0;
};

State& state() {
  static State s;
  return s;
}

bool EnvSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool Application::DisplayAvailable() {
  return EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY") || EnvSet("QT_QPA_PLATFORM");
}

void Application::SetTitle(std::string title) {
  state().title = std::move(title);
  window_system::NameApplication(state().title);
}

const std::string& Application::Title() { return state().title; }

void Application::Terminate(int exitStatus) {
  if (!state().terminated) state().exitStatus = exitStatus;
  state().terminated = true;
  window_system::QuitEventLoop(state().exitStatus);
}

bool Application::Terminated() { return state().terminated; }

int Application::ExitStatus() { return state().exitStatus; }

void Application::ResetTermination() {
  state().terminated = false;
  state().exitStatus = 0;
}

namespace {

Dialogs& ErrorDialogs() {
  if (state().errorDialogs != nullptr) return *state().errorDialogs;
  static TerminalDialogs terminal;
  return terminal;
}

void Show(Dialogs& dialogs, const std::string& text) noexcept {
  try {
    dialogs.ShowMessage(text);
  } catch (...) {
    // Nothing more can be shown; the program goes on with the next event.
  }
}

}  // namespace

Dialogs* Application::SetErrorDialogs(Dialogs* dialogs) { return std::exchange(state().errorDialogs, dialogs); }

void Application::HandleException() noexcept { HandleException(ErrorDialogs()); }

void Application::HandleException(Dialogs& dialogs) noexcept {
  try {
    throw;
  } catch (const std::exception& error) {
    Show(dialogs, error.what());
  } catch (...) {
    Show(dialogs, "Unknown error");
  }
}

void Application::ShowException(const std::exception& error) noexcept { Show(ErrorDialogs(), error.what()); }

}  // namespace kw
