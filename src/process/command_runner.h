#pragma once
// A long command (Wipe, Delete, Go, the command-line wipe) runs on a worker
// thread of its own while the calling thread stays free: the window goes on
// painting and answering the desktop, the command line waits for a signal.
// The runner is the one record of the command that runs now; a close of the
// main window or a signal asks it to stop, and it tells with which exit
// status the program then ends.

#include <exception>
#include <functional>

namespace kw {

// What the calling thread does while the worker works.
class CommandWaiting {
 public:
  virtual ~CommandWaiting() = default;
  // Calling thread: waits until Wake is called or something of the waiter's
  // own has come (an event, a signal) and handles it. A Wake that came before
  // the wait began makes it return at once.
  virtual void WaitOnce() = 0;
  // Any thread.
  virtual void Wake() = 0;
};

class CommandRunner {
 public:
  // stop asks the work to end at its next block; it runs on the calling
  // thread at every stop request. The runner is the running command from
  // here until it is destroyed.
  CommandRunner(CommandWaiting& waiting, std::function<void()> stop);
  ~CommandRunner();
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  // The command that runs now, or nullptr.
  static CommandRunner* Active();

  // Runs work on a worker thread, waiting with the waiter until it has
  // returned. True when no stop was asked for; an exception that left work
  // is raised here, on the calling thread, as if work had run on it. False
  // when the command was stopped: the program is to end with ExitStatus(),
  // and StopError() holds what went wrong on the way out, if anything.
  bool Run(const std::function<void()>& work);

  // Calling thread: asks the command to stop; the program then ends with
  // exitStatus (that of the first request).
  void RequestStop(int exitStatus);
  // Calling thread, for SIGTERM, SIGINT or SIGHUP: a second signal from now
  // on takes its default action at once; the program ends with 128 + signo.
  void StopForSignal(int signo);

  bool StopRequested() const { return stopRequested_; }
  int ExitStatus() const { return exitStatus_; }
  std::exception_ptr StopError() const { return stopError_; }
  CommandWaiting& Waiting() const { return waiting_; }

 private:
  CommandWaiting& waiting_;
  std::function<void()> stop_;
  CommandRunner* outer_;
  bool stopRequested_ = false;
  int exitStatus_ = 0;
  std::exception_ptr stopError_;
};

}  // namespace kw
