/*
 * Waits on two descriptors at once: an eventfd that the worker bumps through Wake, and the signal
 * pipe. A signal stops the running command once; a byte taken after a stop was already asked for
 * is dropped.
 */
#include "process/signal_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace kw {

SignalWait::SignalWait() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SignalWait::~SignalWait() {
  if (wake_ >= 0) ::close(wake_);
}

void SignalWait::WaitOnce(CommandRunner& running) {
  pollfd fds[2] = {{wake_, POLLIN, 0}, {signals_.ReadFd(), POLLIN, 0}};
  if (::poll(fds, 2, -1) < 0) return;  // interrupted: the caller looks again
  if ((fds[1].revents & POLLIN) != 0) {
    const int signo = signals_.Take();
    // StopForSignal restores the default actions, so the next signal ends the process directly.
    if (signo != 0 && !running.StopRequested()) running.StopForSignal(signo);
  }
  if ((fds[0].revents & POLLIN) != 0) {
    std::uint64_t count = 0;
    // Reading the eventfd resets its count to zero, so several Wakes are consumed together.
    [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
  }
}

void SignalWait::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
}

}  // namespace kw
