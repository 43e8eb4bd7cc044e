#pragma once
// The file overwrite with a system call made to fail by strace: one table, run
// through the engine's driver and through the built program. Drive C is a
// temporary directory holding f.txt (40000 bytes: two blocks a pass, nine
// passes for the multiplier 2).

#include "faults/faults.h"

namespace kw::faults {

enum class Afterwards {
  kUntouched,    // the file is as it was
  kPartly,       // the file changed, but the error was reported
  kOverwritten,  // every pass was written, and still the error was reported
};

struct OverwriteFault {
  const char* name;
  bool staleName;                     // the stale name "C:\ÿÿÿÿÿÿÿÿ" exists at the start
  std::vector<Injection> injections;  // %F: the host path of f.txt
  const char* error;                  // the I/O error reported, or the message; "" for none
  bool ioError;                       // the run ends with an I/O error
  Afterwards afterwards;
};

inline void PrintTo(const OverwriteFault& c, std::ostream* os) { *os << c.name; }

inline const std::vector<OverwriteFault>& OverwriteFaults() {
  static const std::vector<OverwriteFault> cases{
      {"OpenAccessDenied",
       false,
       {{"openat", "error=EACCES:when=1", {"%F"}}},
       "Cannot access C:\\f.txt",
       false,
       Afterwards::kUntouched},
      {"FirstWriteNoSpace",
       false,
       {{"pwrite64", "error=ENOSPC:when=1", {}}},
       "I/O error 28: No space left on device",
       true,
       Afterwards::kUntouched},
      {"WriteNoSpaceInTheFourthPass",
       false,
       {{"pwrite64", "error=ENOSPC:when=7", {}}},
       "I/O error 28: No space left on device",
       true,
       Afterwards::kPartly},
      {"FirstWriteDeviceError",
       false,
       {{"pwrite64", "error=EIO:when=1", {}}},
       "I/O error 5: Input/output error",
       true,
       Afterwards::kUntouched},
      {"LastWriteDeviceError",
       false,
       {{"pwrite64", "error=EIO:when=18", {}}},
       "I/O error 5: Input/output error",
       true,
       Afterwards::kPartly},
      {"FirstSyncDeviceError",
       false,
       {{"fdatasync", "error=EIO:when=1", {}}},
       "I/O error 5: Input/output error",
       true,
       Afterwards::kPartly},
      {"LastSyncDeviceError",
       false,
       {{"fdatasync", "error=EIO:when=9", {}}},
       "I/O error 5: Input/output error",
       true,
       Afterwards::kPartly},
      // Every close of the file fails. The first is the one of the descriptor
      // that only names it (O_PATH), whose result says nothing about the data;
      // the overwrite's own, after the passes, must be reported. Counted over
      // the whole run, not as a call number: strace counts per thread, and the
      // file is opened on one thread and overwritten on another.
      {"CloseDeviceError",
       false,
       {{"close", "error=EIO:when=1+", {"%F"}}},
       "I/O error 5: Input/output error",
       true,
       Afterwards::kOverwritten},
      // Where the file's bytes lie is asked of the file system before the
      // first pass and after the last; when it cannot answer, the wipe goes
      // on as on a file system without that map.
      {"ExtentMapDeviceError", false, {{"ioctl", "error=EIO:when=1+", {"%F"}}}, "", false, Afterwards::kOverwritten},
      {"ExtentMapAfterThePassesDeviceError",
       false,
       {{"ioctl", "error=EIO:when=2", {"%F"}}},
       "",
       false,
       Afterwards::kOverwritten},
      {"StaleNameBusy",
       true,
       {{"unlink,unlinkat", "error=EBUSY:when=1", {}}},
       "I/O error 16: Device or resource busy",
       true,
       Afterwards::kUntouched},
  };
  return cases;
}

// The stale name's host path in drive C.
inline std::string StaleHostName(const std::string& c) {
  return c + "/\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF";
}

// Runs argv (its last element the program path C:\f.txt) with the case's
// faults injected, checks the file and that the outcome is expectedErr and
// expectedStatus; a control run without faults must overwrite the file.
inline void CheckOverwriteFault(const OverwriteFault& c, const std::vector<std::string>& argv,
                                const std::string& input, const std::string& expectedErr, int expectedStatus) {
  testing::TempDir drive;
  testing::TempDir outside;
  testing::WriteFile(drive / "f.txt", std::string(40000, 'f'));
  testing::WriteFile(drive / "keep.txt", "not picked");
  testing::WriteFile(outside / "o.txt", "on no drive");
  if (c.staleName) testing::WriteFile(StaleHostName(drive.path()), "stale");
  const std::vector<Injection> injections = WithPath(c.injections, "%F", drive / "f.txt");
  const auto before = Snapshot(drive.path());
  const auto outsideBefore = Snapshot(outside.path());

  Child child(Bounded(Straced(argv, injections), 30), "C=" + drive.path(), drive.path());
  child.Input(input);
  const Outcome outcome = child.Wait();

  EXPECT_EQ(outcome.err, expectedErr);
  EXPECT_EQ(outcome.status, expectedStatus);
  const auto after = Snapshot(drive.path());
  std::vector<std::string> changed = Changed(before, after);
  switch (c.afterwards) {
    case Afterwards::kUntouched:
      EXPECT_EQ(changed, std::vector<std::string>{});
      break;
    case Afterwards::kPartly:
      EXPECT_EQ(changed, std::vector<std::string>{"f.txt"});
      EXPECT_EQ(after.at("f.txt").inode, before.at("f.txt").inode);
      break;
    case Afterwards::kOverwritten:
      ExpectOnlyWiped(before, after, {"f.txt"});
      break;
  }
  EXPECT_EQ(Changed(outsideBefore, Snapshot(outside.path())), std::vector<std::string>{});
  if (c.staleName) {
    EXPECT_EQ(testing::ReadFile(StaleHostName(drive.path())), "stale") << "the failed deletion deleted it";
  }
}

}  // namespace kw::faults
