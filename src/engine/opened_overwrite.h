#pragma once
// One opened file's overwrite, handed to OverwritesInFlight: its passes run
// on another thread with the byte source of that thread, seeded when they
// begin as every run of the overwrite seeds its source.

#include <cstdint>
#include <string>

#include "engine/byte_source.h"
#include "engine/overwrites_in_flight.h"
#include "engine/user_interface.h"
#include "platform/clock.h"
#include "platform/desktop_traces.h"
#include "platform/file_system.h"

namespace kw {

class OpenedOverwrite final : public InFlightOverwrite {
 public:
  // Takes over file (open, found to be the one picked), of size bytes; heldInMemory: its file system keeps it in
  // memory alone; readBack: read the last pass back (FilePasses::readBack); traces, when given, lose the file's
  // thumbnails once its passes are done.
  OpenedOverwrite(FileSystem& files, UserInterface& ui, Clock& clock, std::string path, std::int64_t passes,
                  std::int64_t size, FileId id, FileHandle file, bool heldInMemory, bool readBack = true,
                  DesktopTraces* traces = nullptr);
  // Closes the file when it has not run.
  ~OpenedOverwrite() override;

  // One pass's bytes: a file's passes are each synced before the next, so
  // that is what it has written and not yet synced at any moment.
  std::int64_t Bytes() const override;
  FileId File() const override { return id_; }
  bool WaitsOnDevice() const override { return !heldInMemory_; }
  void Run(const StopFlag& stop, StartTurn& turn, ByteSource& source, OverwriteOutcome& outcome) override;
  void Release() noexcept override;

 private:
  FileSystem& files_;
  UserInterface& ui_;
  Clock& clock_;
  const std::string path_;
  const std::int64_t passes_;
  const std::int64_t size_;
  const FileId id_;
  FileHandle file_;  // kNoFile once closed
  const bool heldInMemory_;
  const bool readBack_;
  DesktopTraces* const traces_;
};

}  // namespace kw
