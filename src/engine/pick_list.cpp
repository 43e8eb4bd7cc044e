#include "engine/pick_list.h"

namespace kw {

PickedFile PickFile(FileSystem& files, const std::string& path) {
  NameIdentity identity;
  if (files.IdentifyName(path, identity)) return {path, std::nullopt};
  return {path, identity};
}

PickedFile PickFolder(FileSystem& files, const std::string& path) {
  PickedFile picked = PickFile(files, path);
  picked.folder = true;
  return picked;
}

std::string PickedName(const PickedFile& file) {
  // The name as the file list shows it: what follows the last backslash (a
  // host name may hold a colon, never a backslash).
  std::string name = file.path.substr(file.path.rfind('\\') + 1);
  if (file.folder) name += '\\';
  return name;
}

namespace {

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool MayPickFolder(const DriveMap& drives, const std::string& programPath, const std::string& hostPath,
                   const std::string& home) {
  // "C:" or "C:\": a drive's root.
  if (programPath.size() <= 3 && programPath.size() >= 2 && programPath[1] == ':') return false;
  const std::string host = WithoutTrailingSlashes(hostPath);
  if (host.empty() || host == "/") return false;
  if (!home.empty() && host == WithoutTrailingSlashes(home)) return false;
  for (const Drive& drive : drives.drives())
    if (host == WithoutTrailingSlashes(drive.root)) return false;
  return true;
}

std::string RefusedFolderText(const std::string& path) {
  return path + " is a drive's root or home: pick the folders inside it";
}

std::vector<std::string> PickList::Paths() const {
  std::vector<std::string> paths;
  paths.reserve(files_.size());
  for (const PickedFile& file : files_) paths.push_back(file.path);
  return paths;
}

}  // namespace kw
