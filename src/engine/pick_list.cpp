#include "engine/pick_list.h"

namespace kw {

PickedFile PickFile(FileSystem& files, const std::string& path) {
  NameIdentity identity;
  if (files.IdentifyName(path, identity)) return {path, std::nullopt};
  return {path, identity};
}

std::vector<std::string> PickList::Paths() const {
  std::vector<std::string> paths;
  paths.reserve(files_.size());
  for (const PickedFile& file : files_) paths.push_back(file.path);
  return paths;
}

}  // namespace kw
