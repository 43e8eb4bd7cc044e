#pragma once
// Directories opened by a walk and listed on worker threads while the walk
// goes on: each handle handed over is listed (ListFolder), its entries
// sorted by name, and closed by a worker; the walk takes the listing when it
// needs it. A bounded number are under way at once (Room), so that the
// handles open and the entries held stay bounded. The workers start as the
// listings need them; when not one can be started, there is never room and
// the walk lists every directory itself.
//
// Everything but the workers' own part runs on the walking thread alone.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/file_system.h"
#include "process/threads.h"

namespace kw {

class FolderListingsAhead {
 public:
  // Up to workers threads, at most twice as many listings under way.
  FolderListingsAhead(FileSystem& files, Threads& threads, std::size_t workers);
  // End().
  ~FolderListingsAhead();
  FolderListingsAhead(const FolderListingsAhead&) = delete;
  FolderListingsAhead& operator=(const FolderListingsAhead&) = delete;

  // Whether one more listing may be set going now (starts the first worker
  // when there is none yet).
  bool Room();
  // Sets the listing of the open directory handle going (with Room); the
  // handle is the listing's from now on. Its ticket for Take.
  std::size_t SetGoing(FileHandle directory);
  // Keeps the error of a directory that could not be opened as its listing
  // (with Room), so that the walk meets it where it meets the directory.
  std::size_t Refused(const std::error_code& entered);
  // Waits for the listing of ticket and takes it: the error of opening the
  // directory (entered), else that of listing it (listed), else its entries,
  // sorted by name. Raises what the listing raised.
  void Take(std::size_t ticket, std::error_code& entered, std::error_code& listed, std::vector<FolderEntry>& entries);
  // Sets nothing more going, closes the handles no worker has taken, waits
  // for the listings under way and joins the workers; listings not taken
  // are dropped.
  void End();

 private:
  struct Listing {
    FileHandle directory = kNoFile;
    std::error_code entered;
    std::error_code listed;
    std::exception_ptr raised;
    std::vector<FolderEntry> entries;
    bool done = false;
  };

  void Work();
  void StartWorker();

  FileSystem& files_;
  Threads& threads_;
  const std::size_t mostWorkers_;
  std::vector<Listing> listings_;  // one per ticket that may be under way
  std::vector<std::size_t> free_;  // tickets not in use
  bool refused_ = false;           // not one worker could be started

  std::mutex mutex_;
  std::condition_variable work_;   // the workers: a listing to run, or the end
  std::condition_variable done_;   // the walk: a listing done
  std::deque<std::size_t> queue_;  // set going, no worker has taken them yet
  std::size_t running_ = 0;        // taken by a worker, not done
  bool ending_ = false;
  std::vector<std::unique_ptr<Threads::Thread>> workers_;
};

}  // namespace kw
