#pragma once
// A request to stop a running overwrite or free-space wipe at its next block,
// set from another thread (the window's, on a close or a signal).

#include <atomic>

namespace kw {

class StopFlag {
 public:
  StopFlag() = default;
  // A flag that also reads as set once *command is: a part of a command that
  // can be stopped on its own (after an error of its own) or with the whole
  // command.
  explicit StopFlag(const StopFlag* command) : command_(command) {}

  void Request() { requested_.store(true, std::memory_order_release); }
  bool Requested() const {
    return requested_.load(std::memory_order_acquire) || (command_ != nullptr && command_->Requested());
  }

 private:
  std::atomic<bool> requested_{false};
  const StopFlag* command_ = nullptr;
};

// Raised by the engine's block loops when a stop was requested. The file being
// written is closed on the way out; it is no error to report.
struct Stopped {};

}  // namespace kw
