#pragma once
// How the command-line wipe without a window waits for its command: on the
// worker's wake-up and on SIGTERM, SIGINT and SIGHUP, the first of which
// stops the command it waits for (CommandRunner::StopForSignal). The signals are
// caught only while this exists; before and after, they take their default
// action.

#include "process/command_runner.h"
#include "process/signal_pipe.h"

namespace kw {

class SignalWait final : public CommandWaiting {
 public:
  SignalWait();
  ~SignalWait() override;
  SignalWait(const SignalWait&) = delete;
  SignalWait& operator=(const SignalWait&) = delete;

  // False when the wake-up or the signal pipe could not be made: the command
  // then runs on the calling thread, as a plain call.
  bool Ready() const { return wake_ >= 0 && signals_.ReadFd() >= 0; }

  void WaitOnce(CommandRunner& running) override;
  void Wake() override;

 private:
  SignalPipe signals_;
  int wake_ = -1;  // an eventfd
};

}  // namespace kw
