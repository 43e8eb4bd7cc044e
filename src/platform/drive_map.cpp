/*
 * Maps the program's drive-letter paths onto host directories and back. A DriveMap is built from a
 * KESTRANE_DRIVES spec through Parse or, when that variable is unset, from HOME and
 * /proc/self/mounts through FromMounts. Either way the constructor upper-cases the letters,
 * normalises the roots and sorts by letter. ToHost and ToProgram then translate single paths
 * against those roots, and DriveMapForProgram reports a malformed spec on standard error.
 */
#include "platform/drive_map.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/paths.h"

namespace kw {

namespace {

// "/a/b/" -> "/a/b"; "//a//b" -> "/a/b"; "/a/./b/../c" -> "/a/c" (by name,
// as the program's own paths are read); "/" stays.
std::string NormaliseRoot(std::string_view root) {
  std::string out;
  for (char c : root) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  // Only an absolute path goes through lexically_normal, which keeps one trailing "/" that the
  // loop below then drops: "/a/b/" stays "/a/b/" here and becomes "/a/b".
  if (!out.empty() && out[0] == '/') out = std::filesystem::path(out).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// /proc/self/mounts writes blanks, tabs, newlines and backslashes as \ooo.
std::string UnescapeMountField(std::string_view field) {
  auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // The test i + 3 < size makes sure three digits follow: "\040" becomes the byte 4*8 = 32, a
    // blank. A backslash not followed by three octal digits is kept as it is.
    if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
        isOctal(field[i + 3])) {
      out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True when path is root itself or lies below it.
bool Holds(std::string_view root, std::string_view path) {
  // Every absolute path lies below "/". For any other root the next character must be "/", so
  // "/mnt/usb" holds "/mnt/usb/x" but not "/mnt/usbx".
  if (root == "/") return !path.empty() && path[0] == '/';
  if (path.substr(0, root.size()) != root) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

}  // namespace

DriveMap::DriveMap(std::vector<Drive> drives) : drives_(std::move(drives)) {
  for (auto& d : drives_) {
    d.letter = AsciiUpper(d.letter);
    d.root = NormaliseRoot(d.root);
  }
  // Sorting keeps drives() in letter order; the letters are already upper-cased, so 'c' and 'C'
  // sort alike.
  std::sort(drives_.begin(), drives_.end(), [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
}

std::optional<DriveMap> DriveMap::Parse(std::string_view spec, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<DriveMap> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  std::vector<Drive> drives;
  std::size_t start = 0;
  // The test is <= so that the text after the last ";" is reached; empty entries, as in
  // "C=/a;;D=/b;", are passed over.
  while (start <= spec.size()) {
    auto end = spec.find(';', start);
    if (end == std::string_view::npos) end = spec.size();
    const std::string_view entry = spec.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    // At least three characters guarantee a non-empty root, so root[0] below is in range.
    if (entry.size() < 3 || entry[1] != '=' || DriveNumber(entry[0]) == 0)
      return fail(std::string(1, '"').append(entry).append("\" is not of the form LETTER=/directory"));
    const std::string_view root = entry.substr(2);
    if (root[0] != '/')
      return fail(
          std::string("the root of drive ").append(1, AsciiUpper(entry[0])).append(": is not an absolute path"));
    const char letter = AsciiUpper(entry[0]);
    if (std::any_of(drives.begin(), drives.end(), [&](const Drive& d) { return d.letter == letter; }))
      return fail(std::string("drive ").append(1, letter).append(": is given twice"));
    drives.push_back({letter, std::string(root)});
  }
  if (drives.empty()) return fail("no drive is given");
  return DriveMap(std::move(drives));
}

DriveMap DriveMap::FromMounts(std::string_view home, std::string_view procMounts) {
  std::vector<Drive> drives{{'C', "/"}};
  const std::string homeRoot = NormaliseRoot(home);
  const bool haveHome = !homeRoot.empty() && homeRoot[0] == '/' && homeRoot != "/";
  if (haveHome) drives.push_back({'H', homeRoot});

  std::vector<std::string> points;
  std::istringstream lines{std::string(procMounts)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string source, point;
    if (!(fields >> source >> point)) continue;
    // Only mounts whose source lies under /dev/ get a letter, and their mount points are unescaped
    // before they are normalised.
    if (source.rfind("/dev/", 0) != 0) continue;
    point = NormaliseRoot(UnescapeMountField(point));
    if (point.empty() || point[0] != '/' || point == "/" || (haveHome && point == homeRoot)) continue;
    points.push_back(point);
  }
  // Sorting and dropping duplicates fix the letters by mount-point order and give a point mounted
  // twice a single letter.
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());

  char next = 'D';
  for (const auto& point : points) {
    while (next == 'C' || next == 'H') ++next;
    // The letters D to Z, less H, leave 22 for mount points; those sorted after the 22nd get no
    // drive.
    if (next > 'Z') break;
    drives.push_back({next++, point});
  }
  return DriveMap(std::move(drives));
}

std::optional<DriveMap> DriveMap::FromEnvironment(std::string* error) {
  if (const char* spec = std::getenv("KESTRANE_DRIVES")) {
    std::string why;
    auto map = Parse(spec, &why);
    if (!map && error) *error = "KESTRANE_DRIVES: " + why;
    return map;
  }
  const char* home = std::getenv("HOME");
  std::string homeDir = home ? home : "";
  // A HOME that is not a directory is treated as unset, so no H: drive is made.
  if (!homeDir.empty() && !IsDirectory(homeDir)) homeDir.clear();
  std::ifstream mounts("/proc/self/mounts");
  std::stringstream text;
  // A mounts file that cannot be read gives empty text, leaving only C: and, with a home, H:.
  text << mounts.rdbuf();
  return FromMounts(homeDir, text.str());
}

std::optional<DriveMap> DriveMapForProgram() {
  std::string error;
  auto drives = DriveMap::FromEnvironment(&error);
  if (!drives) std::fprintf(stderr, "Kestrane Wipe: %s\n", error.c_str());
  return drives;
}

const Drive* DriveMap::Find(char letter) const {
  const char upper = AsciiUpper(letter);
  for (const auto& d : drives_)
    if (d.letter == upper) return &d;
  return nullptr;
}

std::optional<std::string> DriveMap::ToHost(std::string_view programPath) const {
  if (!HasDriveLetter(programPath)) return std::nullopt;
  const Drive* drive = Find(programPath[0]);
  if (!drive) return std::nullopt;
  // The components by name, as the program's paths have them: "." is the
  // directory itself and ".." its parent, and the root of a drive is its own
  // parent, so no path of a drive leads out of its root. Only "\\" separates:
  // a "/" is part of a name, and no name of this machine can hold one.
  std::vector<std::string_view> parts;
  bool directory = false;  // the path can only name a directory
  std::string_view rest = programPath.substr(2);
  if (rest.find('/') != std::string_view::npos) return std::nullopt;
  while (!rest.empty() && rest[0] == '\\') rest.remove_prefix(1);
  while (!rest.empty()) {
    const auto end = rest.find('\\');
    const std::string_view part = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // A trailing separator stays: "C:\f.txt\" names a directory, never the file.
    directory = part.empty() || part == "." || part == ".." || (end != std::string_view::npos && rest.empty());
    // With root "/srv/c", "C:\Data\..\x.txt" keeps only x.txt and gives "/srv/c/x.txt"; "C:\..\.."
    // pops nothing past the root and gives "/srv/c/".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
  }
  std::string host = drive->root;
  for (const auto part : parts) {
    if (host != "/") host += '/';
    host += part;
  }
  // The flag comes from the last component alone, so "C:\a\." ends in "/" but "C:\a\.\b" does not.
  if (directory && host != "/") host += '/';
  return host;
}

std::optional<std::string> DriveMap::ToProgram(std::string_view hostPath) const {
  if (hostPath.empty() || hostPath[0] != '/') return std::nullopt;
  const std::string normal = NormaliseRoot(hostPath);
  hostPath = normal;
  const Drive* best = nullptr;
  // The longest holding root wins: with C: at "/" and H: at "/home/u", "/home/u/x" maps through
  // H:.
  for (const auto& d : drives_)
    if (Holds(d.root, hostPath) && (!best || d.root.size() > best->root.size())) best = &d;
  if (!best) return std::nullopt;
  // For root "/" one character is skipped, otherwise the root's length, so "/home/u/x" under H:
  // leaves "/x", whose leading "/" is stripped next, giving "H:\x".
  std::string_view rest = hostPath.substr(best->root == "/" ? 1 : best->root.size());
  while (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
  // ToHost splits on "\", so a host name holding one could not come back unchanged, and such a
  // path has no program form.
  if (rest.find('\\') != std::string_view::npos) return std::nullopt;
  std::string program{best->letter, ':', '\\'};
  for (char c : rest) program += (c == '/') ? '\\' : c;
  return program;
}

}  // namespace kw
