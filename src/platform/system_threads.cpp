/*
 * Runs each piece of work on its own std::thread; the first Join waits for it, and any later Join
 * does nothing.
 */
#include <thread>

#include "platform/threads.h"

namespace kw {

namespace {

class SystemThread final : public Threads::Thread {
 public:
  explicit SystemThread(std::function<void()> work) : thread_(std::move(work)) {}
  void Join() override {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Threads::Thread> SystemThreads::Start(std::function<void()> work) {
  return std::make_unique<SystemThread>(std::move(work));
}

}  // namespace kw
