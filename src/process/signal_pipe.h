#pragma once
// The signals that ask the program to end (SIGTERM, SIGINT, SIGHUP) turned
// into bytes on a pipe: the handler writes the signal's number and does
// nothing else, and the program reads it where it waits for events. Each
// handler is installed for one delivery only: the same signal again takes
// its default action.

namespace kw {

class SignalPipe {
 public:
  // Installs the handlers; one SignalPipe at a time.
  SignalPipe();
  // Puts the default actions back.
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  // Readable when a signal has come.
  int ReadFd() const { return read_; }
  // The next signal that came, or 0 when none is waiting (never blocks).
  int Take();
  // The default action for all three again: a second signal while the
  // program stops ends it at once.
  static void RestoreDefaults();
  // Ends the process as signo's default action would.
  [[noreturn]] static void DieOf(int signo);

  static constexpr int kSignals[] = {2, 15, 1};  // SIGINT, SIGTERM, SIGHUP

 private:
  int read_ = -1;
  int write_ = -1;
};

}  // namespace kw
