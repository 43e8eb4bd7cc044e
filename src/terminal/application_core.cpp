// The parts of the application object that need no window system: the
// title, the end of the run and the default error handler. Both the window
// layer and the terminal layer hold them; what they ask of a window system
// goes through window_system.h.

#include <cstdlib>

#include "terminal/application.h"
#include "terminal/dialogs.h"
#include "terminal/window_system.h"

namespace kw {

namespace {

struct State {
  std::string title;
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

void Application::HandleException() noexcept {
  try {
    throw;
  } catch (const std::exception& error) {
    ShowException(error);
  } catch (...) {
    try {
      Dialogs::Current().ShowMessage("Unknown error");
    } catch (...) {
    }
  }
}

void Application::ShowException(const std::exception& error) noexcept {
  try {
    Dialogs::Current().ShowMessage(error.what());
  } catch (...) {
    // Nothing more can be shown; the program goes on with the next event.
  }
}

}  // namespace kw
