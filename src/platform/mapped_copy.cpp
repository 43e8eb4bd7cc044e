#include "platform/mapped_copy.h"

#include <pthread.h>
#include <ucontext.h>

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kw {

namespace {

// The copy under way on this thread: where to go back to when one of its
// stores faults, and the bytes it writes.
struct CopyGuard {
  sigjmp_buf resume;
  const char* begin;
  const char* end;
};

thread_local CopyGuard* tCopy = nullptr;

struct sigaction gPrevious {};
std::once_flag gInstalled;

void OnBusError(int signo, siginfo_t* info, void* context) {
  CopyGuard* copy = tCopy;
  const char* at = static_cast<const char*>(info->si_addr);
  // si_code > 0: raised by the kernel for a fault, not sent by a process.
  if (copy != nullptr && info->si_code > 0 && at >= copy->begin && at < copy->end) {
    tCopy = nullptr;
    // Back to the copy with the signal mask it ran with: its sigsetjmp saved
    // none (a system call a block), and the mask of a handler is not always
    // what sigaction was given (a run-time that wraps handlers blocks every
    // signal in them).
    ::pthread_sigmask(SIG_SETMASK, &static_cast<ucontext_t*>(context)->uc_sigmask, nullptr);
    siglongjmp(copy->resume, 1);
  }
  // Not one of the copy's stores: as it would have been without this handler.
  if ((gPrevious.sa_flags & SA_SIGINFO) != 0 && gPrevious.sa_sigaction != nullptr) {
    gPrevious.sa_sigaction(signo, info, context);
    return;
  }
  if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
    gPrevious.sa_handler(signo);
    return;
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(SIGBUS, &fallback, nullptr);
  // A fault happens again on return, now with the default action; a signal
  // that was sent is sent again.
  if (info->si_code <= 0) ::raise(SIGBUS);
}

void InstallHandler() {
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &gPrevious);
}

#if defined(__x86_64__)
// SSE2 is part of x86-64. Streaming stores write whole lines without first
// reading them: the copy costs one pass over memory, not two.
void StreamCopy(char* to, const char* from, std::size_t size) {
  if ((reinterpret_cast<std::uintptr_t>(to) & 15) == 0) {
    for (; size >= 64; size -= 64, to += 64, from += 64) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
      _mm_stream_si128(reinterpret_cast<__m128i*>(to), a);
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), b);
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), c);
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + 48), d);
    }
    // The streamed lines are in memory before anything that follows.
    _mm_sfence();
  }
  std::memcpy(to, from, size);
}
#else
void StreamCopy(char* to, const char* from, std::size_t size) { std::memcpy(to, from, size); }
#endif

}  // namespace

bool CopyIntoMapping(void* to, const void* from, std::size_t size) {
  std::call_once(gInstalled, InstallHandler);
  CopyGuard copy;
  copy.begin = static_cast<const char*>(to);
  copy.end = copy.begin + size;
  if (sigsetjmp(copy.resume, 0) != 0) return false;  // a store faulted; the handler let go of the guard
  tCopy = &copy;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  StreamCopy(static_cast<char*>(to), static_cast<const char*>(from), size);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tCopy = nullptr;
  return true;
}

}  // namespace kw
