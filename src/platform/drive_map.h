#pragma once
// The drive letters of the program's paths and the host directories they stand for.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

struct Drive {
  char letter;       // upper case, 'A' to 'Z'
  std::string root;  // absolute host directory; no trailing "/" except for "/" itself
  bool operator==(const Drive&) const = default;
};

class DriveMap {
 public:
  DriveMap() = default;
  explicit DriveMap(std::vector<Drive> drives);

  // "C=/srv/c;D=/mnt/usb": letters in either case, absolute roots, each letter once.
  // Returns nothing and sets *error when the text is not of that form.
  static std::optional<DriveMap> Parse(std::string_view spec, std::string* error = nullptr);

  // C: is "/", H: is home (when absolute and not "/"), then D:, E:, ... for every
  // other mount point whose source is a block device, in the order of the mount points.
  static DriveMap FromMounts(std::string_view home, std::string_view procMounts);

  // KESTRANE_DRIVES when set, else the mounts of this machine. Sets *error and
  // returns nothing when KESTRANE_DRIVES is set but malformed.
  static std::optional<DriveMap> FromEnvironment(std::string* error = nullptr);

  const std::vector<Drive>& drives() const { return drives_; }
  const Drive* Find(char letter) const;

  // "C:\Data\x.txt" -> "<root of C>/Data/x.txt". The path must carry a drive
  // letter of this map; nothing otherwise.
  std::optional<std::string> ToHost(std::string_view programPath) const;

  // An absolute host path -> a program path, through the drive whose root is its
  // longest prefix. Nothing when no root holds it or a component holds a "\".
  std::optional<std::string> ToProgram(std::string_view hostPath) const;

 private:
  std::vector<Drive> drives_;  // in letter order
};

// The map a program runs with: FromEnvironment(). When KESTRANE_DRIVES is
// malformed it says why on standard error, under the program's name, and
// returns nothing: the program then ends with status 2. The program, the
// fault drivers and the benchmarks build their file layer on it; nothing
// else reads the environment for drives.
std::optional<DriveMap> DriveMapForProgram();

}  // namespace kw
