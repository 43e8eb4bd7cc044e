#include "process/command_runner.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/counting_threads.h"
#include "common/sanitizers.h"
#include "platform/io_error.h"
#include "process/signal_wait.h"
#include "process/threads.h"

namespace kw {
namespace {

// A waiter that runs on the calling thread what the worker hands it, as the
// window's loop runs what a command posts.
class QueueWaiting final : public CommandWaiting {
 public:
  void WaitOnce(CommandRunner& running) override {
    std::unique_lock lock(mutex_);
    ++waits;
    waitedFor = &running;
    cv_.wait(lock, [this] { return woken_ || !posted_.empty(); });
    woken_ = false;
    while (!posted_.empty()) {
      auto action = std::move(posted_.front());
      posted_.pop_front();
      lock.unlock();
      action();
      lock.lock();
    }
  }
  void Wake() override {
    std::lock_guard lock(mutex_);
    woken_ = true;
    cv_.notify_all();
  }
  // From the worker: runs action on the calling thread and waits for it.
  void Call(std::function<void()> action) {
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    {
      std::lock_guard lock(mutex_);
      posted_.push_back([&] {
        action();
        std::lock_guard doneLock(doneMutex);
        done = true;
        doneCv.notify_all();
      });
      cv_.notify_all();
    }
    std::unique_lock doneLock(doneMutex);
    doneCv.wait(doneLock, [&] { return done; });
  }

  int waits = 0;                       // calling thread only
  CommandRunner* waitedFor = nullptr;  // the runner the last wait was for

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
  std::deque<std::function<void()>> posted_;
};

// Set once by the stop request; the work waits for it, as the engine's
// block loop looks at its stop flag.
class Latch {
 public:
  void Set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

struct Marker {};  // what the work raises once stopped

TEST(CommandRunner, WorksOnAWorkerWhileTheCallingThreadServesIt) {
  QueueWaiting waiting;
  SystemThreads threads;
  CommandRunner runner(threads, waiting, {});
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id worker, served;
  EXPECT_TRUE(runner.Run([&] {
    worker = std::this_thread::get_id();
    // Only a calling thread that waits with the waiter runs this, while the
    // work is still under way.
    waiting.Call([&] { served = std::this_thread::get_id(); });
  }));
  EXPECT_NE(worker, caller);
  EXPECT_EQ(served, caller);
  EXPECT_GE(waiting.waits, 1);
  EXPECT_EQ(waiting.waitedFor, &runner);
  EXPECT_FALSE(runner.StopRequested());
}

TEST(CommandRunner, AnErrorOfTheWorkIsRaisedOnTheCallingThread) {
  QueueWaiting waiting;
  SystemThreads threads;
  CommandRunner runner(threads, waiting, {});
  try {
    runner.Run([] { throw IoError(ENOSPC); });
    ADD_FAILURE() << "no error raised";
  } catch (const IoError& error) {
    EXPECT_EQ(error.code(), ENOSPC);
    EXPECT_STREQ(error.what(), "I/O error 28: No space left on device");
  }
  EXPECT_THROW(runner.Run([] { throw std::logic_error("x"); }), std::logic_error);
}

TEST(CommandRunner, AStopEndsTheCommandWithTheFirstRequestsStatus) {
  struct Case {
    const char* name;
    std::vector<int> requests;  // exit statuses, in the order asked
    int status;
  };
  const Case cases[] = {{"Close", {0}, 0},
                        {"Signal", {143}, 143},
                        {"CloseThenSignal", {0, 129}, 0},
                        {"SignalThenClose", {130, 0}, 130}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueueWaiting waiting;
    SystemThreads threads;
    Latch stopped;
    int stops = 0;
    std::thread::id stoppedOn;
    CommandRunner runner(threads, waiting, [&] {
      ++stops;
      stoppedOn = std::this_thread::get_id();
      stopped.Set();
    });
    bool underWay = false;
    const bool finished = runner.Run([&] {
      waiting.Call([&] {
        underWay = true;
        for (int status : c.requests) runner.RequestStop(status);
      });
      stopped.Wait();
      throw Marker{};
    });
    EXPECT_TRUE(underWay);
    EXPECT_FALSE(finished);
    EXPECT_TRUE(runner.StopRequested());
    EXPECT_EQ(runner.ExitStatus(), c.status);
    EXPECT_EQ(stops, static_cast<int>(c.requests.size())) << "every request reaches the work";
    EXPECT_EQ(stoppedOn, std::this_thread::get_id());
    // What went wrong on the way out is kept, not raised.
    ASSERT_TRUE(runner.StopError());
    EXPECT_THROW(std::rethrow_exception(runner.StopError()), Marker);
  }
}

// The worker is one of the threads the runner is handed, one a run, joined
// before Run returns; where none can be started the error is raised and the
// work never runs.
TEST(CommandRunner, TakesItsWorkerFromTheThreadsItIsHanded) {
  QueueWaiting waiting;
  testing::CountingThreads threads;
  CommandRunner runner(threads, waiting, {});
  int ran = 0;
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(runner.Run([&] { ++ran; }));
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(threads.started, 2);
  EXPECT_EQ(threads.joined, 2);
  threads.refuse = true;
  EXPECT_THROW(runner.Run([&] { ++ran; }), std::system_error);
  EXPECT_EQ(ran, 2);
  EXPECT_FALSE(runner.StopRequested());
}

bool HasDefaultAction(int signo) {
  struct sigaction now {};
  ::sigaction(signo, nullptr, &now);
  return now.sa_handler == SIG_DFL;
}

// ThreadSanitizer runs a signal's handler only once the thread that took the
// signal next enters or leaves one of its intercepted calls; a handler held
// back that way never writes the signal pipe, and the test waits for ever
// (seen on a loaded machine, the signal sent to the process or to the
// waiting thread). The gcc build runs it, and the live-window test sends
// SIGTERM to the built program during Go.
constexpr bool kSignalsHeldBack = testing::kThreadSanitizer;

// Without a window: the first signal stops the command with 128 + its
// number, and from then on a signal takes its default action.
TEST(SignalWait, TheFirstSignalStopsTheCommand) {
  if (kSignalsHeldBack) GTEST_SKIP() << "ThreadSanitizer holds signal handlers back";
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signo);
    ASSERT_TRUE(HasDefaultAction(signo)) << "no command: the default action";
    Latch stopped;
    bool defaultAtStop = false;
    bool caughtWhileWaiting = false;
    SystemThreads threads;
    {
      SignalWait waiting;
      ASSERT_TRUE(waiting.Ready());
      caughtWhileWaiting = !HasDefaultAction(signo);
      CommandRunner runner(threads, waiting, [&] {
        defaultAtStop = HasDefaultAction(SIGTERM) && HasDefaultAction(SIGINT) && HasDefaultAction(SIGHUP);
        stopped.Set();
      });
      bool stopSeen = false;
      // Sent to the waiting thread: sent to the process, the signal may land
      // on the worker itself, where ThreadSanitizer holds its handler back
      // until the thread's next intercepted call, and the worker's wait
      // below makes none.
      const pthread_t waiter = ::pthread_self();
      const bool finished = runner.Run([&] {
        ASSERT_EQ(::pthread_kill(waiter, signo), 0);
        // The work lasts until the stop has reached it.
        stopped.Wait();
        stopSeen = true;
      });
      EXPECT_TRUE(stopSeen);
      EXPECT_FALSE(finished);
      EXPECT_EQ(runner.ExitStatus(), 128 + signo);
      EXPECT_FALSE(runner.StopError());
    }
    EXPECT_TRUE(caughtWhileWaiting);
    EXPECT_TRUE(defaultAtStop) << "a second signal during the stop ends the program";
    EXPECT_TRUE(HasDefaultAction(signo)) << "after the command: the default action again";
  }
}

// Two runners in one process: the signal stops the command whose wait took
// it, not another runner made after it (the latest runner made was once the
// one a signal stopped, wherever it was waited for).
TEST(SignalWait, TheSignalStopsTheCommandItsWaitIsFor) {
  if (kSignalsHeldBack) GTEST_SKIP() << "ThreadSanitizer holds signal handlers back";
  SystemThreads threads;
  Latch stopped;
  int mineStopped = 0;
  int otherStopped = 0;
  {
    SignalWait waiting;
    ASSERT_TRUE(waiting.Ready());
    CommandRunner mine(threads, waiting, [&] {
      ++mineStopped;
      stopped.Set();
    });
    QueueWaiting otherWaiting;
    CommandRunner other(threads, otherWaiting, [&] {
      ++otherStopped;
      stopped.Set();
    });
    const pthread_t waiter = ::pthread_self();
    // The work lasts until one of the two stops has come.
    const bool finished = mine.Run([&] {
      ASSERT_EQ(::pthread_kill(waiter, SIGTERM), 0);
      stopped.Wait();
    });
    EXPECT_FALSE(finished);
    EXPECT_TRUE(mine.StopRequested());
    EXPECT_EQ(mine.ExitStatus(), 128 + SIGTERM);
    EXPECT_FALSE(other.StopRequested());
  }
  EXPECT_EQ(mineStopped, 1);
  EXPECT_EQ(otherStopped, 0);
  EXPECT_TRUE(HasDefaultAction(SIGTERM));
}

TEST(SignalWait, AWorkThatEndsUnsignalledFinishes) {
  SignalWait waiting;
  ASSERT_TRUE(waiting.Ready());
  SystemThreads threads;
  CommandRunner runner(threads, waiting, [] { ADD_FAILURE() << "no stop was asked for"; });
  int ran = 0;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(runner.Run([&] { ++ran; }));
  EXPECT_EQ(ran, 3);
  EXPECT_FALSE(runner.StopRequested());
}

}  // namespace
}  // namespace kw
