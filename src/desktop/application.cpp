// The window layer's part of the application object: the QApplication, the
// main window and the message loop (the rest is in application_core.cpp).

#include "terminal/application.h"

#include <QApplication>
#include <QWidget>
#include <memory>

#include "desktop/accessibility_bus.h"
#include "terminal/window_system.h"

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
  QWidget* mainForm = nullptr;
  std::unique_ptr<GuiApplication> app;
  // A QApplication must not be destroyed among the static objects at exit:
  // one that Shutdown did not release is left to the system.
  ~State() { (void)app.release(); }
};

State& state() {
  static State s;
  return s;
}

}  // namespace

void Application::Initialize(int& argc, char** argv) {
  state().app = std::make_unique<GuiApplication>(argc, argv);
  // Only the main window ends the program; an about window left open does not
  // keep it alive, and closing one does not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  // Screen readers may read every object of every window.
  GuardAccessibilityBus();
  if (!Title().empty()) window_system::NameApplication(Title());
}

void Application::Shutdown() { state().app.reset(); }

void Application::SetMainForm(QWidget* form) { state().mainForm = form; }

QWidget* Application::MainForm() { return state().mainForm; }

int Application::Run() {
  if (Terminated()) return ExitStatus();
  if (QCoreApplication::instance() == nullptr) return 0;
  if (state().mainForm != nullptr) state().mainForm->show();
  return QCoreApplication::exec();
}

}  // namespace kw
