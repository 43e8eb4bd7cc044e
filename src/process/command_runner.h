#pragma once
// A long command (Wipe, Delete, Go, the command-line wipe) runs on a worker
// thread of its own while the calling thread stays free: the window goes on
// painting and answering the desktop, the command line waits for a signal.
// The runner is handed the machine's threads to take that worker from, and
// the waiter that serves the calling thread meanwhile; whoever owns it hands
// it (or the RunningCommand before it) to what may stop it: a close of the
// main window or a signal. It tells with which exit status the program then
// ends.

#include <exception>
#include <functional>

namespace kw {

class CommandRunner;
class Threads;

// What the calling thread does while the worker works.
class CommandWaiting {
 public:
  virtual ~CommandWaiting() = default;
  // Calling thread: waits until Wake is called or something of the waiter's
  // own has come (an event, a signal) and handles it; running is the
  // command it waits for, which a signal it takes stops. A Wake that came
  // before the wait began makes it return at once.
  virtual void WaitOnce(CommandRunner& running) = 0;
  // Any thread.
  virtual void Wake() = 0;
};

// What a close or a signal asks of the commands of one owner (the window's
// loop): the command that runs now, if any, is to stop.
class RunningCommand {
 public:
  virtual ~RunningCommand() = default;
  // Asks the command that runs now to stop (CommandRunner::RequestStop);
  // false when none runs.
  virtual bool RequestStop(int exitStatus) = 0;
  // The same for SIGTERM, SIGINT or SIGHUP (CommandRunner::StopForSignal);
  // false when none runs.
  virtual bool StopForSignal(int signo) = 0;
};

class CommandRunner {
 public:
  // threads gives the worker; stop asks the work to end at its next block,
  // and runs on the calling thread at every stop request.
  CommandRunner(Threads& threads, CommandWaiting& waiting, std::function<void()> stop);
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  // Runs work on a worker thread, waiting with the waiter until it has
  // returned. True when no stop was asked for; an exception that left work
  // is raised here, on the calling thread, as if work had run on it (so is
  // the std::system_error of a worker that cannot be started: work then
  // never runs). False when the command was stopped: the program is to end
  // with ExitStatus(), and StopError() holds what went wrong on the way out,
  // if anything.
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

 private:
  Threads& threads_;
  CommandWaiting& waiting_;
  std::function<void()> stop_;
  bool stopRequested_ = false;
  int exitStatus_ = 0;
  std::exception_ptr stopError_;
};

}  // namespace kw
