#pragma once
// Files handed to the window from outside it (--add, another start over the
// session bus, a drop from another program): which of them are files the
// pick list can take, and what is to be named as not found.

#include <string>
#include <string_view>
#include <vector>

// HostPathOfUri, which the window decodes handed URIs with.
#include "platform/file_uri.h"

namespace kw {

class DriveMap;
class FileSystem;

struct HandedFiles {
  std::vector<std::string> paths;     // program paths of files, in the order handed
  std::vector<std::string> notFound;  // what named no file, as it is to be named
  std::vector<std::string> refused;   // folders that may not be picked, as handed
};

// Whether the folder at programPath may be picked: not a drive's root, the
// host's "/" or the user's home directory home (MayPickFolder).
bool MayPickFolderAt(FileSystem& files, const std::string& programPath, const std::string& home);

// The URIs of a text/uri-list: one a line, CR LF or LF, "#" lines are comments.
std::vector<std::string> UrisOfUriList(std::string_view list);

// Each URI that leads to a file (a regular file, or a link to one) on a
// drive; the others by their host path, or as given when they are no file:
// URI. A folder is taken where MayPickFolderAt allows it (home the user's
// home directory).
HandedFiles FilesFromUris(const std::vector<std::string>& uris, FileSystem& files, const std::string& home);

// Each argument as the command-line wipe resolves it (relative ones against
// startDirectory); the others as typed.
HandedFiles FilesFromArguments(const std::vector<std::string>& arguments, const std::string& startDirectory,
                               FileSystem& files, const std::string& home);

// What a later --add hands the window that is open: each argument as a file:
// URI of the host path it names (relative ones against startDirectory,
// program paths through drives); one that names no host path as typed, for
// the window to name as not found.
std::vector<std::string> UrisOfArguments(const std::vector<std::string>& arguments, const std::string& startDirectory,
                                         const DriveMap& drives);

// The one message box's text: "<name> not found", one a line.
std::string NotFoundMessage(const std::vector<std::string>& notFound);
// The same with the refused folders after them ("<path> is a drive's root
// or home: pick the folders inside it", one a line).
std::string NotFoundMessage(const HandedFiles& handed);

}  // namespace kw
