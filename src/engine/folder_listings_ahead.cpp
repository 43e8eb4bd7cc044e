/*
 * Lists directories on worker threads ahead of a walk that opened them. The walk asks Room, hands
 * an open handle to SetGoing or an open error to Refused, and later calls Take with the ticket it
 * got back. Each ticket indexes a slot in listings_, taken off free_ when set going and put back
 * by Take. Workers pull tickets from queue_ under mutex_, then list, sort and close the handle
 * without the lock, mark the slot done and wake Take. End stops the workers and closes the handles
 * still queued.
 */
#include "engine/folder_listings_ahead.h"

#include <algorithm>
#include <utility>

#include "platform/folder_walk_state.h"

namespace kw {

FolderListingsAhead::FolderListingsAhead(FileSystem& files, Threads& threads, std::size_t workers)
    : files_(files), threads_(threads), mostWorkers_(std::max<std::size_t>(workers, 1)), listings_(2 * mostWorkers_) {
  // Pushed in descending order, so back() hands out ticket 0 first.
  for (std::size_t ticket = listings_.size(); ticket-- > 0;) free_.push_back(ticket);
}

FolderListingsAhead::~FolderListingsAhead() { End(); }

void FolderListingsAhead::StartWorker() {
  try {
    workers_.push_back(threads_.Start([this] { Work(); }));
  } catch (const std::system_error&) {
    // With a worker already there the listings wait for it; with none the
    // walk lists every directory itself.
    if (workers_.empty()) refused_ = true;
  }
}

bool FolderListingsAhead::Room() {
  if (refused_ || free_.empty()) return false;
  if (workers_.empty()) StartWorker();
  return !refused_;
}

std::size_t FolderListingsAhead::SetGoing(FileHandle directory) {
  const std::size_t ticket = free_.back();
  free_.pop_back();
  Listing& listing = listings_[ticket];
  listing.directory = directory;
  std::size_t waiting = 0;
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(ticket);
    // Counts the listings no worker has finished: one worker busy and one ticket queued gives 2,
    // so a second worker starts if mostWorkers_ allows.
    waiting = queue_.size() + running_;
  }
  work_.notify_one();
  // A thread more only for a listing no worker is free for.
  if (workers_.size() < waiting && workers_.size() < mostWorkers_) StartWorker();
  return ticket;
}

std::size_t FolderListingsAhead::Refused(const std::error_code& entered) {
  const std::size_t ticket = free_.back();
  free_.pop_back();
  Listing& listing = listings_[ticket];
  listing.entered = entered;
  listing.done = true;  // no worker sees it
  return ticket;
}

void FolderListingsAhead::Take(std::size_t ticket, std::error_code& entered, std::error_code& listed,
                               std::vector<FolderEntry>& entries) {
  Listing& listing = listings_[ticket];
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return listing.done; });
  }
  entered = listing.entered;
  listed = entered ? entered : listing.listed;
  entries.swap(listing.entries);
  const std::exception_ptr raised = std::exchange(listing.raised, nullptr);
  listing.entered.clear();
  listing.listed.clear();
  listing.done = false;
  // The ticket is freed before rethrowing, so a listing that raised does not shrink the number
  // that may be under way.
  free_.push_back(ticket);
  if (raised) std::rethrow_exception(raised);
}

void FolderListingsAhead::End() {
  std::deque<std::size_t> untaken;
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
    untaken.swap(queue_);
  }
  work_.notify_all();
  // A worker in the middle of a listing finishes it before it sees ending_, and the queued tickets
  // were taken away above, so only those are closed here.
  for (const auto& worker : workers_) worker->Join();
  workers_.clear();
  for (const std::size_t ticket : untaken) {
    static_cast<void>(files_.TryClose(listings_[ticket].directory));
    listings_[ticket].directory = kNoFile;
  }
}

void FolderListingsAhead::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return !queue_.empty() || ending_; });
    if (ending_) return;  // what is queued, the walk closes
    const std::size_t ticket = queue_.front();
    queue_.pop_front();
    ++running_;
    // The slot is this worker's alone until done is set under the lock, so it is filled without
    // holding the lock.
    lock.unlock();
    Listing& listing = listings_[ticket];
    try {
      listing.listed = files_.ListFolder(listing.directory, listing.entries);
      if (!listing.listed) SortByName(listing.entries);
    } catch (...) {
      listing.raised = std::current_exception();
    }
    try {
      static_cast<void>(files_.TryClose(listing.directory));
    } catch (...) {
      // A close error is kept only when the listing raised nothing, so Take rethrows the first
      // failure.
      if (!listing.raised) listing.raised = std::current_exception();
    }
    listing.directory = kNoFile;
    lock.lock();
    --running_;
    listing.done = true;
    done_.notify_one();
  }
}

}  // namespace kw
