// Several files overwritten at once: the bound on the files under way, the
// order they begin in, an error or a stop while several are under way, a
// raise from the walk itself, and the results in walk order. The files are
// held by the test at their blocks (condition variables, never the clock);
// the walk hands them over on a thread of its own, as the command's worker
// does, while the test looks on.

#include "engine/overwrites_in_flight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/counting_threads.h"
#include "common/fixed_clock.h"
#include "common/recording_ui.h"
#include "common/scripted_files.h"
#include "engine/byte_source.h"
#include "engine/stop_flag.h"
#include "engine/wipe1.h"
#include "faults/overwrite_faults.h"
#include "platform/io_error.h"
#include "process/threads.h"

namespace kw {
namespace {

using Strings = std::vector<std::string>;
using testing::CountingThreads;

// What the test holds the files at and what they did, shared by all of them.
struct Board {
  std::mutex mutex;
  std::condition_variable changed;
  Strings events;              // "hand 3", "begin 3", "end 3 stopped", in order
  std::vector<int> begun;      // the files in the order they began
  std::map<int, int> allowed;  // blocks each may write
  std::map<int, int> written;
  std::map<int, bool> mayBegin;    // absent: it begins at its turn
  std::map<int, bool> failNext;    // its next block fails (EIO)
  std::map<int, bool> failOnStop;  // a stop ends it with an error of its own (ENOSPC)
  std::map<int, std::string> end;  // done, stopped, failed, released
  // The stream each file was handed, and the code it ran on.
  std::map<int, const ByteSource*> sourceOf;
  std::map<int, ByteSource::Isa> isaOf;
  int running = 0;
  int mostRunning = 0;

  void Note(const std::string& event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
    changed.notify_all();
  }
  void Allow(int file, int blocks = 1) {
    std::lock_guard lock(mutex);
    allowed[file] += blocks;
    changed.notify_all();
  }
  void LetBegin(int file) {
    std::lock_guard lock(mutex);
    mayBegin[file] = true;
    changed.notify_all();
  }
  void Set(std::map<int, bool>& what, int file) {
    std::lock_guard lock(mutex);
    what[file] = true;
  }
  void WaitFor(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    changed.wait(lock, done);
  }
  bool Has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
  std::size_t IndexOf(const std::string& event) const {
    return static_cast<std::size_t>(std::find(events.begin(), events.end(), event) - events.begin());
  }
};

// One file's overwrite held by the test: it writes a block only when the
// board allows one, looking at the stop before each.
class HeldOverwrite final : public InFlightOverwrite {
 public:
  HeldOverwrite(Board& board, int id, std::int64_t bytes, int blocks, bool notReached = false,
                std::uint64_t inode = 0)
      : board_(board), id_(id), bytes_(bytes), blocks_(blocks), notReached_(notReached), inode_(inode ? inode : id) {}

  std::int64_t Bytes() const override { return bytes_; }
  FileId File() const override { return {1, inode_}; }
  bool WaitsOnDevice() const override { return onDevice; }
  // Kept in memory alone when false.
  bool onDevice = true;

  void Run(const StopFlag& stop, StartTurn& turn, ByteSource& source, OverwriteOutcome& outcome) override {
    turn.Await();
    {
      std::unique_lock lock(board_.mutex);
      board_.changed.wait(lock, [&] { return !board_.mayBegin.contains(id_) || board_.mayBegin[id_]; });
      board_.begun.push_back(id_);
      board_.sourceOf[id_] = &source;
      board_.isaOf[id_] = source.isa();
      board_.events.push_back("begin " + std::to_string(id_));
      board_.mostRunning = std::max(board_.mostRunning, ++board_.running);
      board_.changed.notify_all();
    }
    turn.Began();
    for (int block = 0; block < blocks_; ++block) {
      std::unique_lock lock(board_.mutex);
      board_.changed.wait(lock, [&] { return board_.allowed[id_] > board_.written[id_]; });
      if (stop.Requested()) {
        if (board_.failOnStop[id_]) {
          Ended(lock, "failed");
          throw IoError(ENOSPC);
        }
        Ended(lock, "stopped");
        throw Stopped{};
      }
      if (board_.failNext[id_]) {
        Ended(lock, "failed");
        throw IoError(EIO);
      }
      ++board_.written[id_];
      board_.changed.notify_all();
    }
    std::unique_lock lock(board_.mutex);
    Ended(lock, "done");
    if (notReached_) outcome.notReached = NotReachedReason::kMoved;
  }

  void Release() noexcept override {
    std::lock_guard lock(board_.mutex);
    board_.end[id_] = "released";
    board_.events.push_back("end " + std::to_string(id_) + " released");
    board_.changed.notify_all();
  }

 private:
  void Ended(std::unique_lock<std::mutex>&, const std::string& how) {
    board_.end[id_] = how;
    board_.events.push_back("end " + std::to_string(id_) + " " + how);
    --board_.running;
    board_.changed.notify_all();
  }

  Board& board_;
  const int id_;
  const std::int64_t bytes_;
  const int blocks_;
  const bool notReached_;
  const std::uint64_t inode_;
};

// The command's worker: runs the walk on a thread of its own and keeps what
// it raised.
class Walk {
 public:
  explicit Walk(std::function<void()> walk)
      : thread_([this, walk = std::move(walk)] {
          try {
            walk();
          } catch (...) {
            error_ = std::current_exception();
          }
        }) {}
  ~Walk() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // Joins, then rethrows what the walk raised.
  void Rethrow() {
    Join();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::exception_ptr error_;
  std::thread thread_;
};

constexpr int kForever = INT_MAX;  // blocks of a file that ends only on a stop

std::vector<bool> NotReachedOf(const std::vector<OverwriteOutcome>& outcomes) {
  std::vector<bool> notReached;
  for (const OverwriteOutcome& outcome : outcomes) notReached.push_back(outcome.NotReached());
  return notReached;
}

// Hands files 1..n over (announcing each on the board first), then finishes.
void HandAll(OverwritesInFlight& inFlight, Board& board, std::vector<std::unique_ptr<HeldOverwrite>> files,
             std::vector<bool>* results = nullptr) {
  int id = 0;
  for (auto& file : files) {
    board.Note("hand " + std::to_string(++id));
    inFlight.Hand(std::move(file));
    board.Note("handed " + std::to_string(id));
  }
  const std::vector<bool> finished = NotReachedOf(inFlight.Finish());
  if (results) *results = finished;
}

// Files 1..n, each a file of its own.
std::vector<std::uint64_t> Inodes(std::uint64_t n) {
  std::vector<std::uint64_t> inodes;
  for (std::uint64_t i = 1; i <= n; ++i) inodes.push_back(i);
  return inodes;
}

struct BoundCase {
  const char* name;
  OverwritesInFlight::Limits limits;
  std::vector<std::int64_t> bytes;  // of files 1..n+1
  std::vector<std::uint64_t> inodes;
  bool inMemory;       // every file kept in memory alone
  int heldBefore;      // n: how many begin before the next must wait
  unsigned cores = 0;  // when not 0: the default limits of threads with these cores
};
void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class OverwritesInFlightBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(OverwritesInFlightBound, TheNextHandOverWaitsWhileTheFilesUnderWayAreHeld) {
  const BoundCase& c = GetParam();
  Board board;
  CountingThreads threads;
  threads.cores = c.cores;
  StopFlag stop;
  const ByteSource bytes;  // each thread draws from a copy of its own
  std::vector<std::unique_ptr<HeldOverwrite>> files;
  const int count = static_cast<int>(c.bytes.size());
  for (int i = 0; i < count; ++i) {
    files.push_back(std::make_unique<HeldOverwrite>(board, i + 1, c.bytes[i], 1, false, c.inodes[i]));
    files.back()->onDevice = !c.inMemory;
  }
  const OverwritesInFlight::Limits limits = c.cores != 0 ? OverwritesInFlight::DefaultLimits(c.cores) : c.limits;
  {
    auto made = c.cores != 0 ? std::make_unique<OverwritesInFlight>(threads, stop, bytes)
                             : std::make_unique<OverwritesInFlight>(threads, stop, bytes, c.limits);
    OverwritesInFlight& inFlight = *made;
    Walk walk([&] { HandAll(inFlight, board, std::move(files)); });
    const std::string next = std::to_string(c.heldBefore + 1);
    board.WaitFor([&] { return static_cast<int>(board.begun.size()) == c.heldBefore && board.Has("hand " + next); });
    {
      std::lock_guard lock(board.mutex);
      EXPECT_FALSE(board.Has("handed " + next)) << "the hand-over returned while the others are held";
      EXPECT_FALSE(board.Has("begin " + next));
      EXPECT_EQ(board.running, c.heldBefore);
    }
    // The first ends: now there is room.
    board.Allow(1);
    board.WaitFor([&] { return board.Has("begin " + next); });
    for (int i = 2; i <= count; ++i) board.Allow(i);
    walk.Rethrow();
    EXPECT_LT(board.IndexOf("end 1 done"), board.IndexOf("begin " + next));
    EXPECT_LE(board.mostRunning, c.heldBefore);
  }
  EXPECT_EQ(threads.started.load(), threads.joined.load());
  EXPECT_LE(threads.started.load(), static_cast<int>(limits.files));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, OverwritesInFlightBound,
    ::testing::Values(BoundCase{"ByTheBytes", {100, 8, 8}, {40, 40, 40}, {1, 2, 3}, false, 2},
                      BoundCase{"ByTheCount", {1000, 2, 2}, {1, 1, 1}, {1, 2, 3}, false, 2},
                      BoundCase{"ALargeFileRunsAlone", {100, 8, 8}, {150, 10}, {1, 2}, false, 1},
                      BoundCase{"TheSameFileOnceAtATime", {1000, 8, 8}, {1, 1, 1}, {7, 8, 7}, false, 2},
                      // Files whose syncs wait for nothing: fewer at once.
                      BoundCase{"FilesKeptInMemory", {1000, 8, 2}, {1, 1, 1}, {1, 2, 3}, true, 2},
                      // The default limits: a file kept in memory joins as
                      // many others as there are cores, three at most.
                      BoundCase{"InMemoryOnOneCore", {}, {1, 1, 1}, {1, 2, 3}, true, 2, 1},
                      BoundCase{"InMemoryOnTwoCores", {}, {1, 1, 1, 1}, {1, 2, 3, 4}, true, 3, 2},
                      BoundCase{"InMemoryOnEightCores", {}, {1, 1, 1, 1, 1, 1}, {1, 2, 3, 4, 5, 6}, true, 4, 8},
                      BoundCase{
                          "OnADeviceOnTwoCores", {}, std::vector<std::int64_t>(65, 1), Inodes(65), false, 64, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OverwritesInFlight, FilesBeginInTheOrderTheyWereHandedOver) {
  Board board;
  CountingThreads threads;
  StopFlag stop;
  const ByteSource bytes;  // each thread draws from a copy of its own
  std::vector<std::unique_ptr<HeldOverwrite>> files;
  for (int i = 1; i <= 5; ++i) files.push_back(std::make_unique<HeldOverwrite>(board, i, 1, 1));
  // The first waits before its first block; the others, on threads of
  // their own, wait for it.
  board.mayBegin[1] = false;
  {
    OverwritesInFlight inFlight(threads, stop, bytes, {1000, 8, 8});
    Walk walk([&] { HandAll(inFlight, board, std::move(files)); });
    board.WaitFor([&] { return board.Has("handed 5"); });
    {
      std::lock_guard lock(board.mutex);
      EXPECT_TRUE(board.begun.empty()) << "a file began before the first handed over";
    }
    board.LetBegin(1);
    for (int i = 1; i <= 5; ++i) board.Allow(i);
    walk.Rethrow();
  }
  EXPECT_EQ(board.begun, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(threads.started.load(), threads.joined.load());
}

TEST(OverwritesInFlight, FilesUnderWayAtOnceDrawFromStreamsOfTheirOwnCopiedFromTheSourceHandedIn) {
  Board board;
  CountingThreads threads;
  StopFlag stop;
  ByteSource bytes;
  bytes.UseIsa(ByteSource::Isa::kGeneric);  // runs on every CPU; the best one would hide a lost copy
  std::vector<std::unique_ptr<HeldOverwrite>> files;
  for (int i = 1; i <= 6; ++i) files.push_back(std::make_unique<HeldOverwrite>(board, i, 1, 1));
  {
    OverwritesInFlight inFlight(threads, stop, bytes, {1000, 3, 3});
    Walk walk([&] { HandAll(inFlight, board, std::move(files)); });
    // Files 1-3 begun and each held before its block, 4 waiting for room.
    board.WaitFor([&] { return board.begun.size() == 3 && board.Has("hand 4"); });
    {
      std::lock_guard lock(board.mutex);
      const std::set<const ByteSource*> atOnce{board.sourceOf[1], board.sourceOf[2], board.sourceOf[3]};
      EXPECT_EQ(atOnce.size(), 3u) << "two files under way at once share a stream";
      EXPECT_EQ(atOnce.count(&bytes), 0u) << "a file under way draws from the walk's own source";
    }
    for (int i = 1; i <= 6; ++i) board.Allow(i);
    walk.Rethrow();
  }
  std::set<const ByteSource*> streams;
  for (const auto& [file, source] : board.sourceOf) streams.insert(source);
  EXPECT_EQ(board.sourceOf.size(), 6u);
  EXPECT_LE(streams.size(), static_cast<std::size_t>(threads.started.load())) << "more streams than threads";
  for (const auto& [file, isa] : board.isaOf) EXPECT_EQ(isa, ByteSource::Isa::kGeneric) << "file " << file;
}

// Files 1-3 under way (one block written each), the walk waiting to hand
// over file 4.
struct UnderWay {
  Board board;
  CountingThreads threads;
  StopFlag stop;
  const ByteSource bytes;  // each thread draws from a copy of its own
  OverwritesInFlight inFlight{threads, stop, bytes, {1000, 3, 3}};
  std::unique_ptr<Walk> walk;

  UnderWay() {
    std::vector<std::unique_ptr<HeldOverwrite>> files;
    for (int i = 1; i <= 4; ++i) files.push_back(std::make_unique<HeldOverwrite>(board, i, 1, kForever));
    for (int i = 1; i <= 3; ++i) board.Allow(i);
    walk = std::make_unique<Walk>([this, files = std::make_shared<decltype(files)>(std::move(files))]() mutable {
      HandAll(inFlight, board, std::move(*files));
    });
    board.WaitFor([&] {
      return board.written[1] == 1 && board.written[2] == 1 && board.written[3] == 1 && board.Has("hand 4");
    });
  }
};

TEST(OverwritesInFlight, AnErrorOfTheSecondStopsTheOthersAtTheirNextBlockAndIsRaisedOnce) {
  UnderWay w;
  // The third's stop ends in an error of its own (its close failing, say):
  // only the first error is reported.
  w.board.Set(w.board.failOnStop, 3);
  w.board.Set(w.board.failNext, 2);
  w.board.Allow(2);
  // The walk's next hand-over lets its file go unbegun once it knows.
  w.board.WaitFor([&] { return w.board.end[4] == "released"; });
  w.board.Allow(1);
  w.board.Allow(3);
  try {
    w.walk->Rethrow();
    ADD_FAILURE() << "no error raised";
  } catch (const IoError& e) {
    EXPECT_EQ(e.code(), EIO);
  }
  EXPECT_EQ(w.board.end, (std::map<int, std::string>{{1, "stopped"}, {2, "failed"}, {3, "failed"}, {4, "released"}}));
  EXPECT_EQ(w.board.written, (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}}));
  EXPECT_FALSE(w.board.Has("begin 4"));
  EXPECT_EQ(w.board.running, 0);
  EXPECT_EQ(w.threads.started.load(), w.threads.joined.load());
}

// A walk that asks the user between files looks first: an error of a file
// under way, or a stop, is known before the next hand-over.
TEST(OverwritesInFlight, EndedTellsOfAnErrorOrAStopBeforeTheNextHandOver) {
  for (const bool byError : {true, false}) {
    SCOPED_TRACE(byError ? "an error" : "a stop");
    Board board;
    CountingThreads threads;
    StopFlag stop;
    const ByteSource bytes;  // each thread draws from a copy of its own
    OverwritesInFlight inFlight(threads, stop, bytes, {1000, 8, 8});
    inFlight.Hand(std::make_unique<HeldOverwrite>(board, 1, 1, kForever));
    board.Allow(1);
    board.WaitFor([&] { return board.written[1] == 1; });
    EXPECT_FALSE(inFlight.Ended()) << "while the file is under way";
    if (byError) {
      board.Set(board.failNext, 1);
      board.Allow(1);
      board.WaitFor([&] { return board.end[1] == "failed"; });
      // Its end reaches the component right after the file's own record.
      while (!inFlight.Ended()) std::this_thread::yield();
    } else {
      stop.Request();
      EXPECT_TRUE(inFlight.Ended()) << "at once";
      board.Allow(1);
    }
    bool raised = false;
    try {
      inFlight.Hand(std::make_unique<HeldOverwrite>(board, 2, 1, 1));
    } catch (const IoError& e) {
      raised = byError && e.code() == EIO;
    } catch (const Stopped&) {
      raised = !byError;
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(board.end[2], "released");
    EXPECT_FALSE(board.Has("begin 2"));
  }
}

// TryHand sets a file going only where Hand would not have waited: with no
// room, or once a stop has ended the command (with room to spare), the file
// stays with the caller, not begun and not released, for Hand to wait for
// room or raise.
TEST(OverwritesInFlight, TryHandSetsGoingOnlyWhatNeedNotWait) {
  Board board;
  CountingThreads threads;
  {
    StopFlag stop;
    const ByteSource bytes;  // each thread draws from a copy of its own
    OverwritesInFlight inFlight(threads, stop, bytes, {1000, 2, 2});
    std::unique_ptr<InFlightOverwrite> files[3];
    for (int i = 0; i < 3; ++i) files[i] = std::make_unique<HeldOverwrite>(board, i + 1, 1, 1);
    ASSERT_TRUE(inFlight.TryHand(files[0]));
    ASSERT_TRUE(inFlight.TryHand(files[1]));
    EXPECT_EQ(files[0], nullptr);
    EXPECT_FALSE(inFlight.TryHand(files[2])) << "two under way: the third must wait";
    ASSERT_NE(files[2], nullptr);
    {
      std::lock_guard lock(board.mutex);
      EXPECT_FALSE(board.Has("begin 3"));
      EXPECT_FALSE(board.end.contains(3)) << "left with the caller, not released";
    }
    board.Allow(1);
    board.WaitFor([&] { return board.end[1] == "done"; });
    // The ended file's place is free once its thread has given it back.
    while (!inFlight.TryHand(files[2])) std::this_thread::yield();
    board.Allow(2);
    board.Allow(3);
    EXPECT_EQ(NotReachedOf(inFlight.Finish()), std::vector<bool>(3, false));
  }
  {
    StopFlag stop;
    const ByteSource bytes;  // each thread draws from a copy of its own
    OverwritesInFlight inFlight(threads, stop, bytes, {1000, 2, 2});
    std::unique_ptr<InFlightOverwrite> file = std::make_unique<HeldOverwrite>(board, 4, 1, 1);
    stop.Request();
    EXPECT_FALSE(inFlight.TryHand(file)) << "after a stop, with nothing under way";
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(board.end.contains(4));
    EXPECT_THROW(inFlight.Hand(std::move(file)), Stopped);
    EXPECT_EQ(board.end[4], "released");
    EXPECT_FALSE(board.Has("begin 4"));
  }
  EXPECT_EQ(threads.started.load(), threads.joined.load());
}

TEST(OverwritesInFlight, AStopEndsEveryFileUnderWayAtItsNextBlock) {
  UnderWay w;
  w.stop.Request();
  for (int i = 1; i <= 3; ++i) w.board.Allow(i);
  EXPECT_THROW(w.walk->Rethrow(), Stopped);
  EXPECT_EQ(w.board.end,
            (std::map<int, std::string>{{1, "stopped"}, {2, "stopped"}, {3, "stopped"}, {4, "released"}}));
  EXPECT_EQ(w.board.written, (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}}));
  EXPECT_FALSE(w.board.Has("begin 4"));
  EXPECT_EQ(w.threads.started.load(), w.threads.joined.load());
}

TEST(OverwritesInFlight, AStopWhileTheWalkFinishesIsRaisedByFinish) {
  Board board;
  CountingThreads threads;
  StopFlag stop;
  const ByteSource bytes;  // each thread draws from a copy of its own
  std::vector<std::unique_ptr<HeldOverwrite>> files;
  for (int i = 1; i <= 2; ++i) files.push_back(std::make_unique<HeldOverwrite>(board, i, 1, kForever));
  board.Allow(1);
  board.Allow(2);
  {
    OverwritesInFlight inFlight(threads, stop, bytes, {1000, 8, 8});
    Walk walk([&] { HandAll(inFlight, board, std::move(files)); });
    board.WaitFor([&] { return board.written[1] == 1 && board.written[2] == 1 && board.Has("handed 2"); });
    stop.Request();
    board.Allow(1);
    board.Allow(2);
    EXPECT_THROW(walk.Rethrow(), Stopped);
  }
  EXPECT_EQ(board.end, (std::map<int, std::string>{{1, "stopped"}, {2, "stopped"}}));
  EXPECT_EQ(threads.started.load(), threads.joined.load());
}

TEST(OverwritesInFlight, ARaiseFromTheWalkStopsTheFilesUnderWayAndWaitsForThem) {
  Board board;
  CountingThreads threads;
  StopFlag stop;
  const ByteSource bytes;  // each thread draws from a copy of its own
  for (int i = 1; i <= 2; ++i) board.Allow(i, kForever);
  Walk walk([&] {
    OverwritesInFlight inFlight(threads, stop, bytes, {1000, 8, 8});
    for (int i = 1; i <= 2; ++i) inFlight.Hand(std::make_unique<HeldOverwrite>(board, i, 1, kForever));
    board.WaitFor([&] { return board.written[1] > 0 && board.written[2] > 0; });
    throw std::runtime_error("the walk's own error");
  });
  try {
    walk.Rethrow();
    ADD_FAILURE() << "no error raised";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the walk's own error");
  }
  // Both were writing without end; only the stop ended them, before the
  // walk's error left the component.
  EXPECT_EQ(board.end, (std::map<int, std::string>{{1, "stopped"}, {2, "stopped"}}));
  EXPECT_EQ(board.running, 0);
  EXPECT_EQ(threads.started.load(), threads.joined.load());
}

TEST(OverwritesInFlight, ResultsComeInTheOrderTheFilesWereHandedOver) {
  Board board;
  CountingThreads threads;
  StopFlag stop;
  const ByteSource bytes;  // each thread draws from a copy of its own
  const std::vector<bool> notReached{true, false, false, true};
  std::vector<std::unique_ptr<HeldOverwrite>> files;
  for (int i = 1; i <= 4; ++i)
    files.push_back(std::make_unique<HeldOverwrite>(board, i, 1, 1, notReached[static_cast<std::size_t>(i - 1)]));
  std::vector<bool> results;
  {
    OverwritesInFlight inFlight(threads, stop, bytes, {1000, 8, 8});
    Walk walk([&] { HandAll(inFlight, board, std::move(files), &results); });
    board.WaitFor([&] { return board.begun.size() == 4; });
    // They end last to first.
    for (int i = 4; i >= 1; --i) {
      board.Allow(i);
      board.WaitFor([&] { return board.end.contains(i); });
    }
    walk.Rethrow();
  }
  EXPECT_EQ(board.IndexOf("end 4 done") < board.IndexOf("end 1 done"), true);
  EXPECT_EQ(results, notReached);
}

// The observer hears of every file as it ends, before the walk does: in the
// order they end, with what their overwrites came to.
TEST(OverwritesInFlight, TheObserverHearsOfEachFileAsItEnds) {
  Board board;
  CountingThreads threads;
  StopFlag stop;
  const ByteSource bytes;  // each thread draws from a copy of its own
  std::vector<std::unique_ptr<HeldOverwrite>> files;
  for (int i = 1; i <= 3; ++i) files.push_back(std::make_unique<HeldOverwrite>(board, i, 1, 1, i == 2));
  std::mutex mutex;
  std::vector<std::pair<std::size_t, bool>> heard;
  {
    OverwritesInFlight inFlight(threads, stop, bytes, {1000, 8, 8});
    inFlight.OnEnded([&](std::size_t index, const InFlightOverwrite&, const OverwriteOutcome& outcome,
                         OverwritesInFlight::FileEnd end) {
      EXPECT_EQ(end, OverwritesInFlight::FileEnd::kDone);
      const std::lock_guard lock(mutex);
      heard.emplace_back(index, outcome.NotReached());
    });
    Walk walk([&] { HandAll(inFlight, board, std::move(files)); });
    board.WaitFor([&] { return board.begun.size() == 3; });
    // Each is let go once the one before has been heard of (the observer
    // runs after the file's end is on the board).
    for (int i = 3; i >= 1; --i) {
      board.Allow(i);
      for (;;) {
        {
          const std::lock_guard lock(mutex);
          if (heard.size() == static_cast<std::size_t>(4 - i)) break;
        }
        std::this_thread::yield();
      }
    }
    walk.Rethrow();
  }
  EXPECT_EQ(heard, (std::vector<std::pair<std::size_t, bool>>{{2, false}, {1, true}, {0, false}}));
}

TEST(OverwritesInFlight, TheObserverHearsOfAStopForEveryFileHandedOver) {
  Board board;
  CountingThreads threads;
  StopFlag stop;
  const ByteSource bytes;  // each thread draws from a copy of its own
  std::vector<std::unique_ptr<HeldOverwrite>> files;
  for (int i = 1; i <= 3; ++i) files.push_back(std::make_unique<HeldOverwrite>(board, i, 1, kForever));
  for (int i = 1; i <= 3; ++i) board.Allow(i);
  std::mutex mutex;
  std::map<std::size_t, OverwritesInFlight::FileEnd> heard;
  {
    OverwritesInFlight inFlight(threads, stop, bytes, {1000, 8, 8});
    inFlight.OnEnded(
        [&](std::size_t index, const InFlightOverwrite&, const OverwriteOutcome&, OverwritesInFlight::FileEnd end) {
          const std::lock_guard lock(mutex);
          heard[index] = end;
        });
    Walk walk([&] { HandAll(inFlight, board, std::move(files)); });
    board.WaitFor([&] { return board.written[1] == 1 && board.written[2] == 1 && board.written[3] == 1; });
    stop.Request();
    for (int i = 1; i <= 3; ++i) board.Allow(i, 2);
    EXPECT_THROW(walk.Rethrow(), Stopped);
  }
  using End = OverwritesInFlight::FileEnd;
  EXPECT_EQ(heard, (std::map<std::size_t, End>{{0, End::kStopped}, {1, End::kStopped}, {2, End::kStopped}}));
}

TEST(OverwritesInFlight, AFileWithNoThreadToRunItIsClosedUnwrittenAndTheErrorRaised) {
  Board board;
  CountingThreads threads;
  threads.refuse = true;
  StopFlag stop;
  const ByteSource bytes;  // each thread draws from a copy of its own
  OverwritesInFlight inFlight(threads, stop, bytes, {1000, 8, 8});
  EXPECT_THROW(inFlight.Hand(std::make_unique<HeldOverwrite>(board, 1, 1, 1)), std::system_error);
  EXPECT_EQ(board.end, (std::map<int, std::string>{{1, "released"}}));
  EXPECT_TRUE(inFlight.Finish().empty());
}

}  // namespace
}  // namespace kw
