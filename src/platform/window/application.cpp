#include "platform/window/application.h"

#include <QApplication>
#include <QWidget>
#include <cstdlib>
#include <memory>

#include "platform/window/accessibility_bus.h"
#include "platform/window/dialogs.h"

namespace kw {

namespace {

// The backstop: an exception that an unguarded handler lets escape into Qt's
// event delivery ends there, goes to the default error handler, and the
// event counts as handled.
class GuiApplication final : public QApplication {
 public:
  GuiApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      Application::HandleException();
      return true;
    }
  }
};

struct State {
  std::string title;
  QWidget* mainForm = nullptr;
  bool terminated = false;
  int exitStatus = 0;
  std::unique_ptr<GuiApplication> app;
  // A QApplication must not be destroyed among the static objects at exit:
  // one that Shutdown did not release is left to the system.
  ~State() { (void)app.release(); }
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

void Application::Initialize(int& argc, char** argv) {
  state().app = std::make_unique<GuiApplication>(argc, argv);
  // Only the main window ends the program; an about window left open does not
  // keep it alive, and closing one does not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  // Screen readers may read every object of every window.
  GuardAccessibilityBus();
  if (!state().title.empty()) QCoreApplication::setApplicationName(QString::fromStdString(state().title));
}

void Application::Shutdown() { state().app.reset(); }

void Application::SetTitle(std::string title) {
  state().title = std::move(title);
  // The application name, not the display name: Qt would append a display
  // name to every window caption ("Confirm — ..."), which the captions here
  // must not carry.
  if (QCoreApplication::instance() != nullptr)
    QCoreApplication::setApplicationName(QString::fromStdString(state().title));
}

const std::string& Application::Title() { return state().title; }

void Application::SetMainForm(QWidget* form) { state().mainForm = form; }

QWidget* Application::MainForm() { return state().mainForm; }

int Application::Run() {
  if (state().terminated) return state().exitStatus;
  if (QCoreApplication::instance() == nullptr) return 0;
  if (state().mainForm != nullptr) state().mainForm->show();
  return QCoreApplication::exec();
}

void Application::Terminate(int exitStatus) {
  if (!state().terminated) state().exitStatus = exitStatus;
  state().terminated = true;
  if (QCoreApplication::instance() != nullptr) QCoreApplication::exit(state().exitStatus);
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
