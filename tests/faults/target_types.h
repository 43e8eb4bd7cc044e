#pragma once
// What the overwrite meets at the path it is given: one table of targets,
// run through the engine's driver and through the built program. Drive C is a
// temporary directory, drive E is /dev, drive D a small filesystem mounted
// read-only (tmpfs or a loop-mounted ext4 image).

#include <sys/socket.h>
#include <sys/un.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "faults/faults.h"

namespace kw::faults {

struct TargetSetting {
  testing::TempDir c;
  std::unique_ptr<testing::TmpfsMount> tmpfs;
  std::unique_ptr<testing::LoopImage> ext4;
  std::string d;     // host root of drive D, when there is one
  std::string skip;  // why the case cannot run here
  std::string Drives() const { return "C=" + c.path() + ";E=/dev" + (d.empty() ? "" : ";D=" + d); }
};

struct TargetCase {
  const char* name;
  void (*setup)(TargetSetting&);
  const char* argument;
  const char* device;              // host path of a device that must not be opened for writing, or nullptr
  bool isFile;                     // a file exists at the path: the command line asks to confirm
  bool opens;                      // the overwrite can open it
  std::vector<std::string> wiped;  // files of drive C (or "D/..." of drive D) overwritten
};

inline void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

inline void Write(const std::string& path, const std::string& contents) { testing::WriteFile(path, contents); }

inline void ReadOnlyMount(TargetSetting& s, bool ext4) {
  std::string root;
  if (ext4) {
    s.ext4 = std::make_unique<testing::LoopImage>("ext4", 8 << 20);
    if (!s.ext4->ok()) {
      s.skip = s.ext4->why();
      return;
    }
    root = s.ext4->path();
  } else {
    s.tmpfs = std::make_unique<testing::TmpfsMount>(1 << 20);
    if (!s.tmpfs->ok()) {
      s.skip = s.tmpfs->why();
      return;
    }
    root = s.tmpfs->path();
  }
  Write(root + "/f.txt", std::string(3000, 'm'));
  if (Shell("mount -o remount,ro " + root + " 2>/dev/null") != 0) {
    s.skip = "remounting " + root + " read-only was refused";
    return;
  }
  s.d = root;
}

inline const std::vector<TargetCase>& TargetCases() {
  static const std::vector<TargetCase> cases{
      {"Regular",
       [](TargetSetting& s) { Write(s.c / "f.txt", std::string(40000, 'f')); },
       "C:\\f.txt",
       nullptr,
       true,
       true,
       {"f.txt"}},
      {"Empty",
       [](TargetSetting& s) { Write(s.c / "empty.txt", ""); },
       "C:\\empty.txt",
       nullptr,
       true,
       true,
       {"empty.txt"}},
      {"SymlinkToAFile",
       [](TargetSetting& s) {
         Write(s.c / "target.txt", std::string(5000, 't'));
         std::filesystem::create_symlink("target.txt", s.c / "link");
       },
       "C:\\link",
       nullptr,
       true,
       true,
       {"target.txt"}},
      {"DanglingSymlink",
       [](TargetSetting& s) { std::filesystem::create_symlink("nowhere.txt", s.c / "dangling"); },
       "C:\\dangling",
       nullptr,
       false,
       false,
       {}},
      {"HardLinkWithTwoNames",
       [](TargetSetting& s) {
         Write(s.c / "a.txt", std::string(33000, 'a'));
         std::filesystem::create_hard_link(s.c / "a.txt", s.c / "b.txt");
       },
       "C:\\a.txt",
       nullptr,
       true,
       true,
       {"a.txt", "b.txt"}},
      {"FifoWithoutReader",
       [](TargetSetting& s) { ::mkfifo((s.c / "pipe").c_str(), 0666); },
       "C:\\pipe",
       nullptr,
       false,
       false,
       {}},
      {"Socket",
       [](TargetSetting& s) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = s.c / "sock";
         if (path.size() >= sizeof address.sun_path) {
           s.skip = "the socket path is too long";
           return;
         }
         std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
         if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) s.skip = "bind failed";
         if (fd >= 0) ::close(fd);
       },
       "C:\\sock",
       nullptr,
       false,
       false,
       {}},
      {"DeviceNull", [](TargetSetting&) {}, "E:\\null", "/dev/null", false, false, {}},
      {"DeviceZero", [](TargetSetting&) {}, "E:\\zero", "/dev/zero", false, false, {}},
      {"Directory",
       [](TargetSetting& s) { std::filesystem::create_directory(s.c / "sub"); },
       "C:\\sub",
       nullptr,
       false,
       false,
       {}},
      {"ReadOnlyFile",
       [](TargetSetting& s) {
         Write(s.c / "ro.txt", std::string(5000, 'r'));
         ::chmod((s.c / "ro.txt").c_str(), 0444);
       },
       "C:\\ro.txt",
       nullptr,
       true,
       false,
       {}},
      {"ReadOnlyTmpfs", [](TargetSetting& s) { ReadOnlyMount(s, false); }, "D:\\f.txt", nullptr, true, false, {}},
      {"ReadOnlyExt4", [](TargetSetting& s) { ReadOnlyMount(s, true); }, "D:\\f.txt", nullptr, true, false, {}},
  };
  return cases;
}

// The lines of an strace log.
inline std::vector<std::string> TraceLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs the case through argv (the target's argument last) under strace and
// checks what may and may not be written.
inline void CheckTarget(const TargetCase& c, TargetSetting& s, std::vector<std::string> argv,
                        const std::string& input, const std::string& expectedErr) {
  const auto before = Snapshot(s.c.path());
  const auto beforeD = s.d.empty() ? decltype(before){} : Snapshot(s.d);
  testing::TempDir traces;
  const std::string trace = traces / "trace";
  // A descriptor-free syscall list: the log shows every open and write.
  Child child(
      Bounded(Straced(std::move(argv), {{"openat,open,pwrite64,write,truncate,ftruncate", "", {}}}, trace), 20),
      s.Drives(), s.c.path());
  child.Input(input);
  const Outcome outcome = child.Wait();

  EXPECT_NE(outcome.status, kKilledByTimeout) << "the run did not end";
  EXPECT_EQ(outcome.err, expectedErr);
  std::vector<std::string> wipedC, wipedD;
  for (const auto& name : c.wiped) (name.rfind("D/", 0) == 0 ? wipedD : wipedC).push_back(name);
  ExpectOnlyWiped(before, Snapshot(s.c.path()), wipedC);
  if (!s.d.empty()) ExpectOnlyWiped(beforeD, Snapshot(s.d), wipedD);

  // Nothing is written, and nothing opened for writing, where nothing may be.
  int writes = 0;
  for (const auto& line : TraceLines(trace)) {
    if (line.find("pwrite64(") != std::string::npos || line.find("truncate(") != std::string::npos) ++writes;
    const bool forWriting = line.find("O_RDWR") != std::string::npos || line.find("O_WRONLY") != std::string::npos;
    const bool opened = line.find("open") != std::string::npos && line.find(") = -1") == std::string::npos;
    if (c.wiped.empty()) {
      EXPECT_FALSE(forWriting && opened) << line;
    }
    if (c.device) {
      EXPECT_FALSE(line.find(c.device) != std::string::npos && line.find("O_PATH") == std::string::npos)
          << "the device was opened: " << line;
    }
  }
  if (c.wiped.empty()) {
    EXPECT_EQ(writes, 0);
  } else {
    EXPECT_GT(writes, 0);
  }
}

}  // namespace kw::faults
