#pragma once
// What the window does while a long command works on another thread: the
// GUI thread goes on painting, answering the window manager and running
// timers, and throws away every input to the program's windows (mouse, keys,
// wheel, drag and drop, shortcuts, menus, closing a window other than the
// main one), so that nothing the user does meanwhile runs once the command
// has ended. Only the command's own message boxes take input. The worker
// and the stop are the command runner's; this is its way of waiting.

#include <deque>
#include <functional>
#include <mutex>

#include "process/command_runner.h"

class QAbstractEventDispatcher;
class QEventLoop;
class QMessageBox;
class QObject;

namespace kw {

class CommandLoop final : public CommandWaiting {
 public:
  CommandLoop();
  ~CommandLoop() override;
  CommandLoop(const CommandLoop&) = delete;
  CommandLoop& operator=(const CommandLoop&) = delete;

  // The loop of the command that runs now (CommandRunner::Active), or
  // nullptr.
  static CommandLoop* Active();

  // Runs work through runner, whose waiting this is, and dispatches the
  // window's events until it returns; what runner.Run answers (an exception
  // that leaves work is raised here, on the GUI thread, once work has ended).
  bool Run(CommandRunner& runner, const std::function<void()>& work);

  // CommandWaiting, while Run works: dispatches the window's events and runs
  // what the worker posted.
  void WaitOnce() override;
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
  Filter* filter_;
  std::mutex mutex_;  // guards what follows
  std::deque<std::function<void()>> posted_;
  QEventLoop* loop_ = nullptr;  // GUI thread, while Run works
  QAbstractEventDispatcher* dispatcher_ = nullptr;  // the GUI thread's, while Run works
};

}  // namespace kw
