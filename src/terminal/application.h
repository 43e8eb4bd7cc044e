#pragma once
// The application object: title, the one main window, the message loop and
// the default error handler that every event handler runs under. The title,
// the end of the run and the error handler need no window system
// (application_core.cpp, in the window layer and in the terminal layer); the
// QApplication, the main window and the loop are the window layer's
// (application.cpp).

#include <exception>
#include <string>
#include <utility>

class QWidget;

namespace kw {

class Dialogs;

class Application {
 public:
  // True when a window system can be reached: DISPLAY, WAYLAND_DISPLAY or
  // QT_QPA_PLATFORM is set to something. Without one the program has no
  // windows; message boxes and the confirmation then use the terminal.
  static bool DisplayAvailable();

  // Makes the process's QApplication (it needs a display). argc and argv must
  // outlive it, as Qt requires.
  static void Initialize(int& argc, char** argv);
  // Releases the QApplication made by Initialize, if any.
  static void Shutdown();

  // Shown as the caption of plain message boxes and of error reports.
  static void SetTitle(std::string title);
  static const std::string& Title();

  // Creates the main window. Its creation handler runs inside the
  // constructor, under the default error handler (see Guard); args go to the
  // constructor.
  template <typename Form, typename... Args>
  static void CreateForm(Form*& reference, Args&&... args) {
    reference = new Form(std::forward<Args>(args)...);
    SetMainForm(reference);
  }
  static void SetMainForm(QWidget* form);
  static QWidget* MainForm();

  // Shows the main window and dispatches events until Terminate. When
  // Terminate was asked for before, returns at once without showing anything.
  // Returns the exit status.
  static int Run();

  // Ends the message loop as soon as it gets control again; before Run, makes
  // Run return at once. Run then returns exitStatus (that of the first call).
  static void Terminate(int exitStatus = 0);
  static bool Terminated();
  static int ExitStatus();
  // For tests that build one main window after another.
  static void ResetTermination();

  // The dialogs the default error handler shows its messages in: the ones
  // main() makes for the program (nullptr: the terminal's). Event handlers
  // of every control run under it (Guard), and a control is handed no
  // dialogs of its own, so this one choice stays with the application.
  // Returns the dialogs set before.
  static Dialogs* SetErrorDialogs(Dialogs* dialogs);
  // The default error handler; call it inside a catch block. Shows the text of
  // the exception being handled in a plain message box; never throws.
  static void HandleException() noexcept;
  static void ShowException(const std::exception& error) noexcept;
  // The same in the dialogs given.
  static void HandleException(Dialogs& dialogs) noexcept;
};

// Runs handler; an exception that leaves it goes to the default error
// handler. Returns false when that happened.
template <class Handler>
bool Guard(Handler&& handler) noexcept {
  try {
    std::forward<Handler>(handler)();
    return true;
  } catch (...) {
    Application::HandleException();
    return false;
  }
}

// A slot that runs handler under Guard; connect every event handler this way,
// so that no exception travels through Qt's own frames.
template <class Handler>
auto Guarded(Handler handler) {
  return [handler = std::move(handler)]() mutable { Guard(handler); };
}

}  // namespace kw
