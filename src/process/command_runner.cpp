#include "process/command_runner.h"

#include <atomic>
#include <thread>
#include <utility>

#include "process/signal_pipe.h"

namespace kw {

namespace {

CommandRunner* active = nullptr;

}  // namespace

CommandRunner::CommandRunner(CommandWaiting& waiting, std::function<void()> stop)
    : waiting_(waiting), stop_(std::move(stop)), outer_(active) {
  active = this;
}

CommandRunner::~CommandRunner() { active = outer_; }

CommandRunner* CommandRunner::Active() { return active; }

bool CommandRunner::Run(const std::function<void()>& work) {
  std::exception_ptr error;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    finished.store(true, std::memory_order_release);
    waiting_.Wake();
  });
  while (!finished.load(std::memory_order_acquire)) waiting_.WaitOnce();
  worker.join();
  if (!stopRequested_) {
    if (error) std::rethrow_exception(error);
    return true;
  }
  stopError_ = error;
  return false;
}

void CommandRunner::RequestStop(int exitStatus) {
  if (!stopRequested_) exitStatus_ = exitStatus;
  stopRequested_ = true;
  if (stop_) stop_();
}

void CommandRunner::StopForSignal(int signo) {
  SignalPipe::RestoreDefaults();
  RequestStop(128 + signo);
}

}  // namespace kw
