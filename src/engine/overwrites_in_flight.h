#pragma once
// Several files overwritten at once, so that their syncs overlap: the walk
// opens each file on its own thread, in walk order, and hands over what is
// left of its overwrite (its passes, each synced before the next, its extent
// check, its close); the overwrites run on threads of their own, a bounded
// number at a time, and begin in the order they were handed over.
//
// A stop (the command's StopFlag) or an I/O error of one file ends the whole
// command: no file is begun after it, the files under way stop at their next
// block (left partly overwritten, closed), and once every one has ended the
// walk's next Hand, or Finish, raises the first error (or Stopped).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/byte_source.h"
#include "engine/overwrite_outcome.h"
#include "engine/start_turn.h"
#include "engine/stop_flag.h"
#include "platform/file_system.h"
#include "process/threads.h"

namespace kw {

// What is left of one opened file's overwrite.
class InFlightOverwrite {
 public:
  virtual ~InFlightOverwrite() = default;
  // What the file counts against the bytes in flight.
  virtual std::int64_t Bytes() const = 0;
  // Which file it is: two overwrites of the same file never run at once.
  virtual FileId File() const = 0;
  // Whether its syncs wait for a device, so that many files under way save
  // time; one that does not (a file kept in memory alone) joins only a few.
  virtual bool WaitsOnDevice() const = 0;
  // Writes its passes, looking at stop before every block and awaiting its
  // turn before the first; closes the file whatever happens. Its bytes come
  // from source, the stream of the thread that runs it, which no other file
  // draws from meanwhile (reseeded as the passes begin). Tells in outcome,
  // as it goes, how far it came and at the end whether its old bytes were
  // reached; raises Stopped on a stop.
  virtual void Run(const StopFlag& stop, StartTurn& turn, ByteSource& source, OverwriteOutcome& outcome) = 0;
  // Closes the file unwritten: it will not run.
  virtual void Release() noexcept = 0;
};

class OverwritesInFlight {
 public:
  struct Limits {
    // The most bytes of the files under way; a larger file runs alone.
    std::int64_t bytes;
    // The most files under way.
    std::size_t files;
    // The most files under way once one that waits on no device joins them.
    std::size_t filesInMemory;
  };
  // Files on a device: as many under way as it takes for their syncs to
  // queue up on it (64). Files kept in memory alone only share the cores and
  // the page cache's locks: as many as there are cores plus one, never more
  // than four (InFlightOverwrite::WaitsOnDevice). A pass of a small file is
  // one 32 KiB block: 64 of them hold 2 MiB; the bytes keep a few large files
  // from piling up in the page cache unsynced. The measurements behind these
  // figures are in bench/README.md.
  static constexpr Limits DefaultLimits(unsigned cores) {
    return {8 * 1024 * 1024, 64, cores < 3 ? std::size_t{cores} + 1 : 4};
  }

  // A file's passes write one pass's bytes before it is synced: that is what
  // it holds in flight (see InFlightOverwrite::Bytes). The limits are the
  // default ones for the threads' cores. Each thread draws its files' bytes
  // from a copy of source of its own, made as the thread starts (on the
  // thread that hands over, which is the one that may use source): one copy
  // a thread rather than one a file, whose 7 KB of fresh state for every
  // small file cost more page faults than the file's own writing.
  OverwritesInFlight(Threads& threads, const StopFlag& stop, const ByteSource& source);
  OverwritesInFlight(Threads& threads, const StopFlag& stop, const ByteSource& source, Limits limits);
  // Stops the files still under way at their next block and waits for them.
  ~OverwritesInFlight();

  OverwritesInFlight(const OverwritesInFlight&) = delete;
  OverwritesInFlight& operator=(const OverwritesInFlight&) = delete;

  // Waits until there is room (and no overwrite of the same file runs), then
  // sets the overwrite going. After an error of a file handed over earlier,
  // or once a stop is requested, it releases overwrite instead, waits for the
  // files under way and raises that error (or Stopped).
  void Hand(std::unique_ptr<InFlightOverwrite> overwrite);
  // Sets the overwrite going when there is room for it now and nothing has
  // ended the command; else leaves it with the caller and answers false (Hand
  // then waits for room or raises). Never waits: a walk that must keep
  // signals and stops answered while it waits hands over without a worker
  // of its own when it need not wait.
  [[nodiscard]] bool TryHand(std::unique_ptr<InFlightOverwrite>& overwrite);

  // Waits for every file; raises as Hand does. Then tells, for each file in
  // the order handed over, what its overwrite came to.
  std::vector<OverwriteOutcome> Finish();

  // How a file handed over ended, for a record kept as the files end.
  enum class FileEnd { kDone, kStopped, kFailed, kNotBegun };
  // Called on the thread that ran the file, once it has ended and its room
  // is free, before Finish (or the end of the files under way after an
  // error or a stop) returns, with the file's index (counted from 0 in the
  // order handed over) and its overwrite (closed, not yet freed: what the
  // caller handed over with it is still there); it must be safe to call
  // from several threads at once. Set before the first file is handed over.
  using EndedObserver = std::function<void(std::size_t index, const InFlightOverwrite& overwrite,
                                           const OverwriteOutcome& outcome, FileEnd end)>;
  void OnEnded(EndedObserver observer) { observer_ = std::move(observer); }

  // Whether an error of a file handed over, or a stop, has ended the
  // command, so that the next Hand or Finish raises: a walk that asks the
  // user between files reports the error before it asks about the next.
  bool Ended();

 private:
  struct Pending {
    std::unique_ptr<InFlightOverwrite> overwrite;
    std::size_t index;
  };
  class Turn;

  bool HasRoom(const InFlightOverwrite& overwrite) const;
  // Releases overwrite, waits for the files under way and raises what ended
  // the command.
  [[noreturn]] void EndWithout(std::unique_ptr<InFlightOverwrite> overwrite, std::unique_lock<std::mutex>& lock);
  // Records overwrite as handed over; its index.
  std::size_t Record(const InFlightOverwrite& overwrite);
  // Records overwrite and sets it going, with room for it.
  void Start(std::unique_ptr<InFlightOverwrite> overwrite, std::unique_lock<std::mutex>& lock);
  bool Ending() const;
  void Work(ByteSource& source);
  void Run(Pending& pending, ByteSource& source);
  void Ended(std::size_t index, const OverwriteOutcome& outcome, std::exception_ptr error, bool stopped);
  void AwaitTurn(std::size_t index);
  void Began(std::size_t index);
  // Whether the first file not begun has changed.
  bool MarkBegun(std::size_t index);
  // Waits for every file handed over, then for every thread.
  void Drain(std::unique_lock<std::mutex>& lock);
  void RaiseOutcome();

  Threads& threads_;
  const ByteSource& source_;  // what each thread's stream is copied from
  // Set by the first error; the files under way look at it before every
  // block, and it reads as set once the command's stop is.
  StopFlag halt_;
  const Limits limits_;

  std::mutex mutex_;
  // Each wait has its own condition, so that an event wakes only the threads
  // it concerns: with many small files on a fast drive, waking all of them at
  // every file's end cost more than the files' writing.
  std::condition_variable room_;  // the walk: room, an ending, every file ended
  std::condition_variable work_;  // the threads: a file to run, or closing
  std::condition_variable turn_;  // files awaiting their first block's turn
  std::deque<Pending> queue_;     // handed over, no thread has taken them yet
  struct Running {
    std::size_t index;
    FileId file;
    std::int64_t bytes;
  };
  std::vector<Running> inFlight_;  // handed over and not ended, queued ones too
  std::int64_t bytesInFlight_ = 0;
  std::size_t nextToBegin_ = 0;  // the first file handed over that has not begun
  std::vector<bool> begun_;
  std::vector<OverwriteOutcome> outcomes_;
  EndedObserver observer_;
  std::exception_ptr error_;  // the first
  bool stopped_ = false;      // a file ended on a stop
  bool closing_ = false;      // the threads end once the queue is empty
  std::vector<std::unique_ptr<Threads::Thread>> workers_;
};

}  // namespace kw
