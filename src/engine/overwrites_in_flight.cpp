#include "engine/overwrites_in_flight.h"

#include <algorithm>

namespace kw {

// The turn of one file handed over: its first block waits for those of the
// files handed over before it.
class OverwritesInFlight::Turn final : public StartTurn {
 public:
  Turn(OverwritesInFlight& owner, std::size_t index) : owner_(owner), index_(index) {}
  void Await() override { owner_.AwaitTurn(index_); }
  void Began() override { owner_.Began(index_); }

 private:
  OverwritesInFlight& owner_;
  std::size_t index_;
};

OverwritesInFlight::OverwritesInFlight(Threads& threads, const StopFlag& stop, const ByteSource& source)
    : OverwritesInFlight(threads, stop, source, DefaultLimits(threads.Cores())) {}

OverwritesInFlight::OverwritesInFlight(Threads& threads, const StopFlag& stop, const ByteSource& source,
                                       Limits limits)
    : threads_(threads), source_(source), halt_(&stop), limits_(limits) {}

OverwritesInFlight::~OverwritesInFlight() {
  std::unique_lock lock(mutex_);
  // Whatever ended the walk early (its own error, a stop) ends the files
  // under way too; after Finish there are none.
  if (!inFlight_.empty()) halt_.Request();
  Drain(lock);
}

bool OverwritesInFlight::Ending() const { return error_ != nullptr || halt_.Requested(); }

bool OverwritesInFlight::HasRoom(const InFlightOverwrite& overwrite) const {
  const FileId file = overwrite.File();
  // The same file picked twice: its passes of one overwrite are synced
  // before the next begins, and so are those of the second overwrite after
  // the first.
  if (std::any_of(inFlight_.begin(), inFlight_.end(), [&](const Running& r) { return r.file == file; })) return false;
  // A file larger than the bytes allowed runs alone rather than never.
  if (inFlight_.empty()) return true;
  // Beside files whose syncs cost nothing, more files than the cores can
  // write at once only take turns on them.
  const std::size_t most = overwrite.WaitsOnDevice() ? limits_.files : limits_.filesInMemory;
  return inFlight_.size() < most && bytesInFlight_ + overwrite.Bytes() <= limits_.bytes;
}

void OverwritesInFlight::EndWithout(std::unique_ptr<InFlightOverwrite> overwrite,
                                    std::unique_lock<std::mutex>& lock) {
  // Not begun: the file stays as it was.
  overwrite->Release();
  Drain(lock);
  RaiseOutcome();
  throw Stopped{};  // the command's stop, before any file ended on it
}

std::size_t OverwritesInFlight::Record(const InFlightOverwrite& overwrite) {
  const std::size_t index = begun_.size();
  begun_.push_back(false);
  outcomes_.emplace_back();
  inFlight_.push_back({index, overwrite.File(), overwrite.Bytes()});
  bytesInFlight_ += overwrite.Bytes();
  return index;
}

void OverwritesInFlight::Hand(std::unique_ptr<InFlightOverwrite> overwrite) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return Ending() || HasRoom(*overwrite); });
  if (Ending()) EndWithout(std::move(overwrite), lock);
  Start(std::move(overwrite), lock);
}

bool OverwritesInFlight::TryHand(std::unique_ptr<InFlightOverwrite>& overwrite) {
  std::unique_lock lock(mutex_);
  if (Ending() || !HasRoom(*overwrite)) return false;
  Start(std::move(overwrite), lock);
  return true;
}

void OverwritesInFlight::Start(std::unique_ptr<InFlightOverwrite> overwrite, std::unique_lock<std::mutex>& lock) {
  const std::int64_t bytes = overwrite->Bytes();
  const std::size_t index = Record(*overwrite);
  queue_.push_back({std::move(overwrite), index});
  // Only more files under way than threads take a thread of their own, so
  // that the threads are no more than the most files under way at once.
  if (workers_.size() < inFlight_.size() && workers_.size() < limits_.files) {
    try {
      workers_.push_back(threads_.Start([this, source = std::make_shared<ByteSource>(source_)] { Work(*source); }));
      return;  // the new thread looks at the queue before it waits
    } catch (...) {
      // With a thread already there, the file waits for it; with none it
      // could never run.
      if (workers_.empty()) {
        Pending pending = std::move(queue_.back());
        queue_.pop_back();
        inFlight_.pop_back();
        bytesInFlight_ -= bytes;
        begun_.pop_back();
        outcomes_.pop_back();
        pending.overwrite->Release();
        throw;
      }
    }
  }
  // One waiting thread takes it, or the next to be free does: a thread that
  // has just ended its file is on its way back. Woken once the lock is free,
  // so that it does not wake only to wait for the lock.
  lock.unlock();
  work_.notify_one();
}

std::vector<OverwriteOutcome> OverwritesInFlight::Finish() {
  std::unique_lock lock(mutex_);
  Drain(lock);
  RaiseOutcome();
  return outcomes_;
}

bool OverwritesInFlight::Ended() {
  std::lock_guard lock(mutex_);
  return Ending();
}

void OverwritesInFlight::RaiseOutcome() {
  if (error_) std::rethrow_exception(error_);
  if (stopped_) throw Stopped{};
}

void OverwritesInFlight::Drain(std::unique_lock<std::mutex>& lock) {
  room_.wait(lock, [&] { return inFlight_.empty(); });
  closing_ = true;
  work_.notify_all();
  std::vector<std::unique_ptr<Threads::Thread>> workers;
  workers.swap(workers_);
  lock.unlock();
  for (const auto& worker : workers) worker->Join();
  lock.lock();
  closing_ = false;
}

void OverwritesInFlight::Work(ByteSource& source) {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return !queue_.empty() || closing_; });
    if (queue_.empty()) return;
    Pending pending = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    Run(pending, source);
    lock.lock();
  }
}

void OverwritesInFlight::Run(Pending& pending, ByteSource& source) {
  OverwriteOutcome outcome;
  std::exception_ptr error;
  FileEnd end = FileEnd::kDone;
  Turn turn(*this, pending.index);
  try {
    if (halt_.Requested()) {
      // Handed over before the error or the stop, not begun: left as it was.
      pending.overwrite->Release();
      end = FileEnd::kNotBegun;
    } else {
      pending.overwrite->Run(halt_, turn, source, outcome);
    }
  } catch (const Stopped&) {
    end = FileEnd::kStopped;
  } catch (...) {
    error = std::current_exception();
    end = FileEnd::kFailed;
  }
  Ended(pending.index, outcome, error, end == FileEnd::kStopped || end == FileEnd::kNotBegun);
  // Told once its room is given back: a walk that waits for room would wait
  // for the observer's record too (a report's line), and one that finds none
  // hands its next file over in a run of its own, which costs more than a
  // small file's passes. The walk joins this thread before it goes on from
  // the files under way, so every file is told of by then.
  if (observer_) observer_(pending.index, *pending.overwrite, outcome, end);
  pending.overwrite.reset();
}

void OverwritesInFlight::Ended(std::size_t index, const OverwriteOutcome& outcome, std::exception_ptr error,
                               bool stopped) {
  std::unique_lock lock(mutex_);
  // The first error to arrive here is the one reported: it stops the
  // others, and what they raise afterwards (their own errors on the way
  // out, or the stop) follows from it or is no more than it.
  if (error && !error_) {
    error_ = error;
    halt_.Request();
  }
  if (stopped) stopped_ = true;
  outcomes_[index] = outcome;
  const bool turnMoved = MarkBegun(index);
  const auto running =
      std::find_if(inFlight_.begin(), inFlight_.end(), [&](const Running& r) { return r.index == index; });
  bytesInFlight_ -= running->bytes;
  inFlight_.erase(running);
  // The threads woken find the lock free. The walk that waits for this
  // thread in Drain joins it only after it has left here.
  lock.unlock();
  if (turnMoved) turn_.notify_all();
  room_.notify_all();
}

void OverwritesInFlight::AwaitTurn(std::size_t index) {
  std::unique_lock lock(mutex_);
  turn_.wait(lock, [&] { return nextToBegin_ >= index; });
}

void OverwritesInFlight::Began(std::size_t index) {
  std::unique_lock lock(mutex_);
  const bool turnMoved = MarkBegun(index);
  lock.unlock();
  if (turnMoved) turn_.notify_all();
}

bool OverwritesInFlight::MarkBegun(std::size_t index) {
  begun_[index] = true;
  const std::size_t before = nextToBegin_;
  while (nextToBegin_ < begun_.size() && begun_[nextToBegin_]) ++nextToBegin_;
  return nextToBegin_ != before;
}

}  // namespace kw
