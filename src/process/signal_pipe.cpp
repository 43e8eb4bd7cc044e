/*
 * Turns SIGINT, SIGTERM and SIGHUP into single bytes on a non-blocking pipe, which Take reads
 * back. The handler reaches the pipe only through a file-scope copy of its write end. The
 * constructor sets that copy, and the destructor clears it after the defaults are back, so a late
 * signal meets the default action rather than a closed descriptor. When the pipe cannot be made,
 * no handler is installed.
 */
#include "process/signal_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace kw {

namespace {

// Checks that the literal numbers in kSignals are these three signals.
static_assert(SIGINT == 2 && SIGTERM == 15 && SIGHUP == 1);

volatile int writeEnd = -1;

extern "C" void OnSignal(int signo) {
  // errno is saved because write may change it under the interrupted code.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  // A full pipe already holds a signal to act on.
  [[maybe_unused]] const ssize_t n = ::write(writeEnd, &byte, 1);
  errno = saved;
}

}  // namespace

SignalPipe::SignalPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_ = fds[0];
  write_ = fds[1];
  writeEnd = write_;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int signo : kSignals) ::sigaction(signo, &action, nullptr);
}

SignalPipe::~SignalPipe() {
  RestoreDefaults();
  writeEnd = -1;
  if (read_ >= 0) ::close(read_);
  if (write_ >= 0) ::close(write_);
}

int SignalPipe::Take() {
  unsigned char byte = 0;
  for (;;) {
    const ssize_t n = ::read(read_, &byte, 1);
    if (n == 1) return byte;
    // An interrupted read is retried; an empty pipe (EAGAIN) gives 0.
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

void SignalPipe::RestoreDefaults() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signo : kSignals) ::sigaction(signo, &action, nullptr);
}

void SignalPipe::DieOf(int signo) {
  RestoreDefaults();
  ::raise(signo);
  std::_Exit(128 + signo);
}

}  // namespace kw
