#pragma once
// The order in which files that are overwritten side by side write their
// first block: each waits for the files handed over before it, so the files
// begin in the order the walk reached them.

namespace kw {

class StartTurn {
 public:
  virtual ~StartTurn() = default;
  // Returns once every file handed over before this one has written its
  // first block, or has ended without one.
  virtual void Await() = 0;
  // This file has written its first block.
  virtual void Began() = 0;
};

}  // namespace kw
