#pragma once
// What the window does while a long command works on another thread: the
// GUI thread goes on painting, answering the window manager and running
// timers, and throws away every input to the program's windows (mouse, keys,
// wheel, drag and drop, shortcuts, menus, closing a window other than the
// main one), so that nothing the user does meanwhile runs once the command
// has ended. Only the command's own message boxes take input. The worker
// and the stop are the command runner's; this is its way of waiting, and the
// one record of the window's command that runs now: whoever owns the window
// makes one and hands it to the window, to its dialogs (a command's box
// blocks no window) and to the signal stop.

#include <deque>
#include <exception>
#include <functional>
#include <mutex>

#include "process/command_runner.h"

class QAbstractEventDispatcher;
class QEventLoop;
class QMessageBox;
class QObject;

namespace kw {

class CommandLoop final : public CommandWaiting, public RunningCommand {
 public:
  // threads give each command its worker.
  explicit CommandLoop(Threads& threads);
  ~CommandLoop() override;
  CommandLoop(const CommandLoop&) = delete;
  CommandLoop& operator=(const CommandLoop&) = delete;

  // Runs work on a worker (a CommandRunner whose waiting this is) and
  // dispatches the window's events until it returns, one command at a time
  // (std::logic_error for a second one inside the first). stop asks the work
  // to end at its next block; the command's boxes are closed after it. What
  // CommandRunner::Run answers: an exception that leaves work is raised here,
  // on the GUI thread, once work has ended; false when it was stopped, and
  // then ExitStatus() and StopError() tell the rest.
  bool Run(const std::function<void()>& work, std::function<void()> stop);
  // Whether a command runs now (GUI thread).
  bool Running() const { return running_ != nullptr; }
  // The exit status and the error on the way out of the last command that
  // was stopped.
  int ExitStatus() const { return exitStatus_; }
  std::exception_ptr StopError() const { return stopError_; }

  // RunningCommand (GUI thread): a close of the main window or a signal
  // stops the command that runs now, if any.
  bool RequestStop(int exitStatus) override;
  bool StopForSignal(int signo) override;

  // CommandWaiting, while Run works: dispatches the window's events and runs
  // what the worker posted.
  void WaitOnce(CommandRunner& running) override;
  void Wake() override;

  // Called on the GUI thread once per display frame while work runs.
  std::function<void()> onFrame;

  // From the worker while Run works: runs action on the GUI thread, in the
  // order posted, at the latest before Run returns.
  void Post(std::function<void()> action);
  // From the worker: runs action on the GUI thread and waits for it; an
  // exception that leaves action is raised here.
  void Call(const std::function<void()>& action);

  // Shows a message box of the command and returns when it is closed (GUI
  // thread). The box blocks no window: the rest of the input is discarded
  // anyway, and the main window can still be closed.
  void ShowBox(QMessageBox& box);
  // The same for a question of the command (OK and Cancel): true for OK.
  // Closed by CloseBoxes, it answers Cancel.
  bool ShowQuestion(QMessageBox& box);
  // Closes the command's open message boxes, as if OK had been pressed (a
  // question as if Cancel had).
  void CloseBoxes();

  // Whether the filter throws away an event of eventType sent to receiver
  // while a command runs (for tests).
  static bool Discards(QObject* receiver, int eventType);

 private:
  void RunPosted();

  class Filter;
  Threads& threads_;
  Filter* filter_;
  CommandRunner* running_ = nullptr;  // GUI thread, while Run works
  int exitStatus_ = 0;
  std::exception_ptr stopError_;
  std::mutex mutex_;  // guards what follows
  std::deque<std::function<void()>> posted_;
  QEventLoop* loop_ = nullptr;  // GUI thread, while Run works
  QAbstractEventDispatcher* dispatcher_ = nullptr;  // the GUI thread's, while Run works
};

}  // namespace kw
