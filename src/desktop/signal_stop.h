#pragma once
// SIGTERM, SIGINT and SIGHUP in the windowed program: while a command runs,
// the first one stops it at its next block and the program then ends with
// 128 + the signal's number (a second one takes the default action at once);
// without a command, the signal ends the program as its default action does.
// The command is the one that runs now among those of the RunningCommand it
// is handed (the window's loop).

#include <QObject>
#include <memory>

#include "process/signal_pipe.h"

class QSocketNotifier;

namespace kw {

class RunningCommand;

class SignalStop final : public QObject {
 public:
  // commands must outlive this.
  explicit SignalStop(RunningCommand& commands);
  ~SignalStop() override;

 private:
  void OnReadable();

  RunningCommand& commands_;
  SignalPipe pipe_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace kw
