#pragma once
// The file overwrite: rewrites one existing file in place, several passes of
// filler bytes, without renaming or deleting it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/byte_source.h"
#include "engine/overwrite_outcome.h"
#include "engine/overwrites_in_flight.h"
#include "engine/stop_flag.h"
#include "engine/user_interface.h"
#include "platform/clock.h"
#include "platform/desktop_traces.h"
#include "platform/file_system.h"

namespace kw {

class Twipe {
 public:
  // stop, when given, is looked at before every block: once it is set, the
  // run closes the file (left partly overwritten) and raises Stopped. source
  // gives the filler bytes, reseeded from clock at the start of every run; it
  // serves this overwrite alone while it runs; a file prepared for a walk
  // that keeps several under way (Prepare) runs on the stream of the thread
  // that takes it (OverwritesInFlight), so that no two files under way share
  // a stream.
  Twipe(FileSystem& files, UserInterface& ui, Clock& clock, ByteSource& source, const StopFlag* stop = nullptr);

  std::string FileName;
  std::int32_t Multiplier = 0;  // passes: 11 - Multiplier when 10 or less, none from 11 up
  bool ShowBusy = false;        // report a file that cannot be opened
  // Read the last pass back from the drive and count the file not reached
  // when it differs (FilePasses::readBack). The window always does; the
  // command line unless told not to.
  bool ReadBack = true;
  // Where FileName led when the user picked it. When set, a file the name no
  // longer leads to (see IsPickedFile) is left alone like one that cannot be
  // opened.
  std::optional<NameIdentity> Picked;
  // When given, a file's thumbnails are overwritten with the same passes and
  // deleted once its own passes are done (DestroyThumbnailsOf); the caller
  // has let it look at the thumbnail folders first.
  DesktopTraces* Traces = nullptr;

  // Overwrites FileName; raises IoError when a step after the open fails.
  void Execute();

  // For a caller that must open the file before it asks the user: Open opens
  // FileName (its error, none when it opened); ExecuteOpened then runs on
  // what that open gave, whatever FileName names by then, and closes it;
  // Release closes it unwritten instead.
  [[nodiscard]] std::error_code Open(FileHandle& file);
  void ExecuteOpened(std::error_code opened, FileHandle file);
  void Release(FileHandle file);

  // For a walk that keeps several files under way (OverwritesInFlight):
  // does what Execute does up to the first block (the stale name, the open,
  // the check that it is the file picked, "Cannot access" when ShowBusy) and
  // returns the rest, to be handed over; none when the file could not be
  // opened. Dropped without being run, the rest closes the file unwritten.
  // NotReached then tells nothing: the walk reads it from the overwrites'
  // results.
  std::unique_ptr<InFlightOverwrite> Prepare();
  // The same on what Open gave, for a walk that asks before it overwrites.
  // known: which file it is and its size, when the open has looked at that
  // already (a folder's file, opened as its walk listed it), so that it is
  // not looked at once more.
  struct KnownFile {
    FileId id;
    std::int64_t size = 0;
  };
  std::unique_ptr<InFlightOverwrite> PrepareOpened(std::error_code opened, FileHandle file,
                                                   const std::optional<KnownFile>& known = std::nullopt);

  // The stop this overwrite looks at; none when it cannot be stopped.
  const StopFlag* Stop() const { return stop_; }
  // The clock it seeds from, which also tells the date.
  Clock& TimeSource() const { return clock_; }

  static std::int64_t PassesFor(std::int32_t multiplier);

  // The status text of a run that has taken longer than kProgressAfterMs:
  // the path, then " — pass P of N, X %".
  static std::string ProgressText(const std::string& path, std::int64_t pass, std::int64_t passes, int percent);
  static constexpr std::int64_t kProgressAfterMs = 1000;

  // Whether the last run's passes may have missed the file's old bytes: the
  // file system put them on other blocks than the old ones, or the drive did
  // not keep the last pass. False when it cannot tell, and after a run that
  // wrote no pass.
  bool NotReached() const { return outcome_.NotReached(); }
  // What the last run came to (also after it raised: how far it came).
  const OverwriteOutcome& Outcome() const { return outcome_; }

  // "C:\" and eight U+00FF characters: a name the program keeps for its own
  // leftovers in the root of drive C. Every run removes a file of that name
  // before it looks at its own file, so that none outlives the program; a
  // drive map without C has none to remove.
  static const std::string kStaleName;

 private:
  void RemoveStaleName();
  // The same before a run on what Open gave, which it closes when it raises.
  void RemoveStaleNameBefore(std::error_code opened, FileHandle file);
  // False, with "Cannot access" when ShowBusy, for a file that did not open
  // or is not the one picked (then closed).
  // identity: which file it is, when the check had to look (a picked file).
  bool Accessible(std::error_code opened, FileHandle file, std::optional<FileId>& identity);
  bool IsPicked(FileHandle file, std::optional<FileId>& identity);
  bool HeldInMemory(FileHandle file, const FileId& identity);
  void Overwrite(std::error_code opened, FileHandle file);
  std::unique_ptr<InFlightOverwrite> TakeOver(std::error_code opened, FileHandle file,
                                              const std::optional<KnownFile>& known = std::nullopt);

  FileSystem& files_;
  UserInterface& ui_;
  Clock& clock_;
  ByteSource& source_;
  const StopFlag* stop_;
  OverwriteOutcome outcome_;
  // The kind of file system of the last file handed over.
  struct DeviceKind {
    std::uint64_t device;
    bool heldInMemory;
  };
  std::optional<DeviceKind> lastDevice_;
};

}  // namespace kw
