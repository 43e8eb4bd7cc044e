/*
 * Sorts what is handed in from outside the window into three lists: paths the pick list can take,
 * names that were not found, and folders that may not be picked. URIs are first turned into host
 * paths, and arguments go straight to the resolver. Both then pass through Sort, which checks each
 * resolved path on the file system. UrisOfArguments does the reverse, turning a later --add into
 * file: URIs, and NotFoundMessage joins the two rejected lists into one text.
 */
#include "ui/handed_files.h"

#include <optional>

#include "engine/pick_list.h"
#include "platform/drive_map.h"
#include "platform/file_system.h"
#include "platform/file_uri.h"
#include "platform/paths.h"
#include "startup/command_line.h"

namespace kw {

namespace {

// The existing-file test comes first, so a path that is a file is taken without any folder rule. A
// path that resolves to nothing, or to neither a file nor a directory, is named as given.
void Sort(const std::string& given, const std::optional<std::string>& programPath, FileSystem& files,
          const std::string& home, HandedFiles& handed) {
  if (programPath && files.FileExists(*programPath)) {
    handed.paths.push_back(*programPath);
  } else if (programPath && files.DirectoryExists(*programPath)) {
    // Refused folders are listed under the name as given, not the resolved program path.
    if (MayPickFolderAt(files, *programPath, home)) handed.paths.push_back(*programPath);
    else handed.refused.push_back(given);
  } else {
    handed.notFound.push_back(given);
  }
}

}  // namespace

bool MayPickFolderAt(FileSystem& files, const std::string& programPath, const std::string& home) {
  const auto host = files.Drives().ToHost(programPath);
  return host && MayPickFolder(files.Drives(), programPath, *host, home);
}

std::vector<std::string> UrisOfUriList(std::string_view list) {
  std::vector<std::string> uris;
  while (!list.empty()) {
    const std::size_t end = list.find('\n');
    std::string_view line = list.substr(0, end);
    // A last line with no newline is still taken, and the loop ends once the rest is empty.
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    uris.emplace_back(line);
  }
  return uris;
}

HandedFiles FilesFromUris(const std::vector<std::string>& uris, FileSystem& files, const std::string& home) {
  HandedFiles handed;
  // Built once before the loop and shared by every URI.
  const DirectoryResolver resolve = ResolverWithRootsOnce(files.Drives());
  for (const std::string& uri : uris) {
    const std::string host = HostPathOfUri(uri);
    // A URI with no host path is named as the whole URI, not as a path.
    if (host.empty()) {
      handed.notFound.push_back(uri);
      continue;
    }
    // The start directory is empty here, since a URI's host path needs no base.
    Sort(host, ResolveArgument(host, "", files.Drives(), resolve), files, home, handed);
  }
  return handed;
}

HandedFiles FilesFromArguments(const std::vector<std::string>& arguments, const std::string& startDirectory,
                               FileSystem& files, const std::string& home) {
  HandedFiles handed;
  const DirectoryResolver resolve = ResolverWithRootsOnce(files.Drives());
  for (const std::string& argument : arguments)
    Sort(argument, ResolveArgument(argument, startDirectory, files.Drives(), resolve), files, home, handed);
  return handed;
}

std::vector<std::string> UrisOfArguments(const std::vector<std::string>& arguments, const std::string& startDirectory,
                                         const DriveMap& drives) {
  std::vector<std::string> uris;
  for (const std::string& argument : arguments) {
    std::optional<std::string> host;
    if (HasDriveLetter(argument)) host = drives.ToHost(argument);
    else if (argument.front() == '/') host = argument;
    else if (!startDirectory.empty()) host = startDirectory + "/" + argument;
    // When no host path could be formed, the argument goes on unchanged, so the receiving window
    // will name it as not found.
    uris.push_back(host ? FileUri(*host) : argument);
  }
  return uris;
}

std::string NotFoundMessage(const HandedFiles& handed) {
  // The not-found lines come first, then each refused folder's text, all separated by newlines.
  // For example notFound {"x"} and refused {"/"} give "x not found", a newline, then the refused
  // text for "/".
  std::string text = NotFoundMessage(handed.notFound);
  for (const std::string& name : handed.refused) {
    if (!text.empty()) text += '\n';
    text += RefusedFolderText(name);
  }
  return text;
}

std::string NotFoundMessage(const std::vector<std::string>& notFound) {
  std::string text;
  for (const std::string& name : notFound) {
    if (!text.empty()) text += '\n';
    text += name + " not found";
  }
  return text;
}

}  // namespace kw
