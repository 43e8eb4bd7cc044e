#include "ui/handed_files.h"

#include <cstdlib>
#include <optional>

#include "engine/pick_list.h"
#include "platform/drive_map.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/window/application_bus.h"
#include "startup/command_line.h"

namespace kw {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

void Sort(const std::string& given, const std::optional<std::string>& programPath, FileSystem& files,
          HandedFiles& handed) {
  if (programPath && files.FileExists(*programPath)) {
    handed.paths.push_back(*programPath);
  } else if (programPath && files.DirectoryExists(*programPath)) {
    // A folder, unless it is a whole drive or the home directory.
    const auto host = files.Drives().ToHost(*programPath);
    const char* home = std::getenv("HOME");
    if (host && MayPickFolder(files.Drives(), *programPath, *host, home != nullptr ? home : "")) {
      handed.paths.push_back(*programPath);
    } else {
      handed.refused.push_back(given);
    }
  } else {
    handed.notFound.push_back(given);
  }
}

}  // namespace

std::string HostPathOfUri(std::string_view uri) {
  if (!StartsWithNoCase(uri, "file:")) return {};
  std::string_view rest = uri.substr(5);
  // A query or a fragment is no part of the name (a file manager encodes
  // "?" and "#" in a name).
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return {};
    const std::string_view host = rest.substr(0, slash);
    // Another machine's file is no file of this one.
    if (!host.empty() && (host.size() != 9 || !StartsWithNoCase(host, "localhost"))) return {};
    rest.remove_prefix(slash);
  }
  if (rest.empty() || rest.front() != '/') return {};
  std::string path = PercentDecoded(rest);
  // A decoded NUL would end the name early: no such file.
  if (path.find('\0') != std::string::npos) return {};
  return path;
}

std::vector<std::string> UrisOfUriList(std::string_view list) {
  std::vector<std::string> uris;
  while (!list.empty()) {
    const std::size_t end = list.find('\n');
    std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    uris.emplace_back(line);
  }
  return uris;
}

HandedFiles FilesFromUris(const std::vector<std::string>& uris, FileSystem& files) {
  HandedFiles handed;
  for (const std::string& uri : uris) {
    const std::string host = HostPathOfUri(uri);
    if (host.empty()) {
      handed.notFound.push_back(uri);
      continue;
    }
    Sort(host, ResolveArgument(host, "", files.Drives(), ResolveHostDirectory), files, handed);
  }
  return handed;
}

HandedFiles FilesFromArguments(const std::vector<std::string>& arguments, const std::string& startDirectory,
                               FileSystem& files) {
  HandedFiles handed;
  for (const std::string& argument : arguments)
    Sort(argument, ResolveArgument(argument, startDirectory, files.Drives(), ResolveHostDirectory), files, handed);
  return handed;
}

std::vector<std::string> UrisOfArguments(const std::vector<std::string>& arguments,
                                         const std::string& startDirectory, const DriveMap& drives) {
  std::vector<std::string> uris;
  for (const std::string& argument : arguments) {
    std::optional<std::string> host;
    if (HasDriveLetter(argument)) host = drives.ToHost(argument);
    else if (argument.front() == '/') host = argument;
    else if (!startDirectory.empty()) host = startDirectory + "/" + argument;
    uris.push_back(host ? FileUri(*host) : argument);
  }
  return uris;
}

std::string NotFoundMessage(const HandedFiles& handed) {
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
