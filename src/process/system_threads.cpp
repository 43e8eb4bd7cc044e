#include <sched.h>

#include <algorithm>
#include <thread>

#include "process/threads.h"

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

unsigned SystemThreads::Cores() const {
  // The processors this process may run on, which a container or taskset
  // may make fewer than the machine's.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace kw
