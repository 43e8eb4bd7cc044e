/*
 * Runs work on a worker thread while the calling thread loops in the waiter, which may set the
 * stop state through StopForSignal; the worker's exception is rethrown on the calling thread, or
 * kept as StopError after a stop.
 */
#include "process/command_runner.h"

#include <atomic>
#include <memory>
#include <utility>

#include "process/signal_pipe.h"
#include "process/threads.h"

namespace kw {

CommandRunner::CommandRunner(Threads& threads, CommandWaiting& waiting, std::function<void()> stop)
    : threads_(threads), waiting_(waiting), stop_(std::move(stop)) {}

bool CommandRunner::Run(const std::function<void()>& work) {
  std::exception_ptr error;
  std::atomic<bool> finished{false};
  // The lambda holds error and finished by reference, so the worker must be joined before Run
  // returns.
  const std::unique_ptr<Threads::Thread> worker = threads_.Start([&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    finished.store(true, std::memory_order_release);
    waiting_.Wake();
  });
  while (!finished.load(std::memory_order_acquire)) waiting_.WaitOnce(*this);
  worker->Join();
  if (!stopRequested_) {
    if (error) std::rethrow_exception(error);
    return true;
  }
  stopError_ = error;
  return false;
}

void CommandRunner::RequestStop(int exitStatus) {
  // Only the first request sets the status, but stop_ runs at every request.
  if (!stopRequested_) exitStatus_ = exitStatus;
  stopRequested_ = true;
  if (stop_) stop_();
}

void CommandRunner::StopForSignal(int signo) {
  SignalPipe::RestoreDefaults();
  // E.g. SIGINT, number 2, gives exit status 130.
  RequestStop(128 + signo);
}

}  // namespace kw
