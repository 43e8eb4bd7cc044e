#pragma once
// This machine's threads, counted as they are started and joined; on request
// they refuse to start one, as a machine out of threads does.

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>

#include "process/threads.h"

namespace kw::testing {

class CountingThreads final : public Threads {
 public:
  std::unique_ptr<Thread> Start(std::function<void()> work) override {
    if (refuse) throw std::system_error(EAGAIN, std::generic_category(), "no thread");
    ++started;
    return std::make_unique<Counted>(system_.Start(std::move(work)), joined);
  }
  unsigned Cores() const override { return cores != 0 ? cores : system_.Cores(); }
  unsigned cores = 0;  // the machine's when 0
  std::atomic<bool> refuse{false};
  std::atomic<int> started{0};
  std::atomic<int> joined{0};

 private:
  class Counted final : public Thread {
   public:
    Counted(std::unique_ptr<Thread> thread, std::atomic<int>& joined) : thread_(std::move(thread)), joined_(joined) {}
    void Join() override {
      thread_->Join();
      ++joined_;
    }

   private:
    std::unique_ptr<Thread> thread_;
    std::atomic<int>& joined_;
  };
  SystemThreads system_;
};

}  // namespace kw::testing
