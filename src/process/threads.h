#pragma once
// Threads of this machine, handed to the code that runs work beside its own
// thread, so that a test can count them or refuse one.

#include <functional>
#include <memory>

namespace kw {

class Threads {
 public:
  // One started thread. Join waits for its work to end; the thread must be
  // joined before it is destroyed.
  class Thread {
   public:
    virtual ~Thread() = default;
    virtual void Join() = 0;
  };

  virtual ~Threads() = default;
  // Runs work on a new thread. Raises std::system_error when none can be
  // made; work then never runs.
  virtual std::unique_ptr<Thread> Start(std::function<void()> work) = 0;
  // How many threads of this process run at the same moment at most: the
  // processors it may run on (at least 1).
  virtual unsigned Cores() const = 0;
};

// Threads of the operating system.
class SystemThreads final : public Threads {
 public:
  std::unique_ptr<Thread> Start(std::function<void()> work) override;
  unsigned Cores() const override;
};

}  // namespace kw
