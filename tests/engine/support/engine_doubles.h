#pragma once
// Stand-ins for what the application gives the engine: a clock that reads a
// fixed time, a user interface that records what it is asked, and a file layer
// that counts what the engine does before passing it on.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/user_interface.h"
#include "platform/clock.h"
#include "platform/host_file_system.h"

namespace kw::testing {

class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::uint32_t ms = 12'345'678) : ms(ms) {}
  std::uint32_t MillisecondsSinceMidnightUtc() override { return ms; }
  std::uint32_t ms;
};

class RecordingUi final : public UserInterface {
 public:
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void SetStatus(const std::string& text, bool repaintNow) override {
    status = text;
    if (repaintNow) repainted.push_back(text);
  }
  void SetBusyCursor(bool busy) override { cursor.push_back(busy); }

  std::vector<std::string> messages;
  std::string status;
  std::vector<std::string> repainted;
  std::vector<bool> cursor;
};

// The host file layer, counting writes and syncs and remembering the order in
// which files were opened.
class CountingFiles final : public HostFileSystem {
 public:
  using HostFileSystem::HostFileSystem;
  int OpenExisting(const std::string& path, FileHandle& file) override {
    opened.push_back(path);
    return HostFileSystem::OpenExisting(path, file);
  }
  void WriteAt(FileHandle file, std::int64_t offset, const void* data, std::size_t size) override {
    ++writes;
    HostFileSystem::WriteAt(file, offset, data, size);
  }
  void Sync(FileHandle file) override {
    ++syncs;
    HostFileSystem::Sync(file);
  }

  std::vector<std::string> opened;
  int writes = 0;
  int syncs = 0;
};

}  // namespace kw::testing
