#include "desktop/signal_stop.h"

#include <QSocketNotifier>

#include "process/command_runner.h"

namespace kw {

SignalStop::SignalStop(RunningCommand& commands) : commands_(commands) {
  if (pipe_.ReadFd() < 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(pipe_.ReadFd(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { OnReadable(); });
}

SignalStop::~SignalStop() = default;

void SignalStop::OnReadable() {
  const int signo = pipe_.Take();
  if (signo == 0) return;
  if (!commands_.StopForSignal(signo)) SignalPipe::DieOf(signo);
}

}  // namespace kw
