/*
 * Removes the entries that name given host paths from desktop recent-files lists. ForgetInXbel
 * reads the XBEL list whole and parses it with the libxml2 loaded at run time. It unlinks each
 * matching bookmark together with the blank text before it, then writes the document back through
 * a temporary file renamed over the list. ForgetInKdeRecent reads each .desktop file of a folder
 * without following links, finds its URL in the [Desktop Entry] group, and unlinks the file when
 * that path is in hostPaths.
 */
#include "platform/recent_files_lists.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/file_uri.h"
#include "platform/loaded_libxml2.h"

namespace kw {

namespace {

// A list larger than this is no recent-files list of a desktop.
constexpr off_t kLargestList = 64 * 1024 * 1024;

// The whole of a regular file opened at fd, never through a link; none when
// it is no regular file or cannot be read.
std::optional<std::string> ReadRegularFile(int at, const char* name, struct stat& st) {
  // O_NOFOLLOW refuses a link as the last part of the name; O_NONBLOCK keeps the open of a FIFO
  // from waiting for a writer before fstat shows it is no regular file.
  const int fd = ::openat(at, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  // A file that is not regular, or is larger than kLargestList, yields none.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kLargestList) {
    text.emplace();
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      // An interrupted read is retried; any other error drops what was read, so a partial list is
      // never returned.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        text.reset();
        break;
      }
      if (got == 0) break;
      text->append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return text;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// Replaces the file at path with text: a temporary file beside it, with the
// old file's mode and owner, synced, then renamed over it, so that a reader
// finds the old list or the new one and never half of one.
bool ReplaceFile(const std::string& path, const struct stat& old, const char* text, std::size_t size) {
  // mkostemp fills in the six X's in place; the file sits in the list's own directory, so the
  // rename stays within one file system.
  std::string temporary = path + ".kw-XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // root cleaning a list in another user's home leaves it that user's.
  if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd, old.st_uid, old.st_gid) != 0 &&
      ::geteuid() == 0) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return false;
  }
  // This is also reached when fchown failed for a user other than root, and the new list then
  // stays that user's; only a failure under root aborts.
  bool ok = ::fchmod(fd, old.st_mode & 07777) == 0 && WriteAll(fd, text, size) && ::fsync(fd) == 0;
  // close is checked too, since a write error may show only there; it runs even when ok is already
  // false, so the descriptor is always closed.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

bool IsElement(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

std::string Attribute(xmlNode* node, const char* name) {
  xmlChar* value = Libxml2()->xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return {};
  std::string text = reinterpret_cast<const char*>(value);
  Libxml2()->xmlFree(value);
  return text;
}

struct DocFree {
  void operator()(xmlDoc* doc) const { Libxml2()->xmlFreeDoc(doc); }
};

// A KConfig value with its escapes (\s \t \n \r \\) undone.
std::string KdeUnescaped(std::string_view value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A lone backslash at the end is kept; any other escaped character stands for itself, so
    // "a\sb" gives "a b" and "\\" gives "\".
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's':
        text += ' ';
        break;
      case 't':
        text += '\t';
        break;
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      default:
        text += value[i];
        break;
    }
  }
  return text;
}

// The host path an entry's URL names; empty when it names none.
std::string KdeEntryPath(const std::string& text, const std::string& home) {
  bool inEntry = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    // Lines may end in CRLF; the CR is dropped before the group and key are compared.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() == '[') {
      // Each group header switches matching on or off, so keys in groups after [Desktop Entry] are
      // ignored.
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    // Only a leading $HOME or ${HOME} is replaced: "$HOME/a.txt" with home "/home/u" gives
    // "/home/u/a.txt".
    const bool expands = key == "URL[$e]";
    if (key != "URL" && !expands) continue;
    std::string_view raw = line.substr(equals + 1);
    while (!raw.empty() && raw.front() == ' ') raw.remove_prefix(1);
    std::string value = KdeUnescaped(raw);
    if (expands && !home.empty()) {
      for (const std::string_view variable : {std::string_view("${HOME}"), std::string_view("$HOME")}) {
        if (value.compare(0, variable.size(), variable) == 0) {
          value = home + value.substr(variable.size());
          break;
        }
      }
    }
    // The first URL key decides the result. An absolute path is returned as it is, anything else
    // goes through HostPathOfUri, and later keys are never read.
    if (!value.empty() && value.front() == '/') return value;
    return HostPathOfUri(value);
  }
  return {};
}

}  // namespace

XbelCleaning ForgetInXbel(const std::string& listPath, const std::set<std::string>& hostPaths) {
  XbelCleaning cleaning;
  struct stat st;
  const std::optional<std::string> text = ReadRegularFile(AT_FDCWD, listPath.c_str(), st);
  if (!text) {
    struct stat there;
    // A missing list keeps kMissing; something that exists but is no readable regular file, such
    // as a link or a directory, is kUnreadable.
    if (::lstat(listPath.c_str(), &there) == 0) cleaning.outcome = XbelCleaning::Outcome::kUnreadable;
    return cleaning;
  }
  if (Libxml2() == nullptr) {
    cleaning.outcome = XbelCleaning::Outcome::kUnreadable;
    return cleaning;
  }
  // No network, no entities from outside: the list is read as it stands.
  const std::unique_ptr<xmlDoc, DocFree> doc(
      Libxml2()->xmlReadMemory(text->data(), static_cast<int>(text->size()), listPath.c_str(), nullptr,
                               XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  // A parse failure gives a null doc; the unique_ptr frees the doc on every return below.
  xmlNode* root = doc ? Libxml2()->xmlDocGetRootElement(doc.get()) : nullptr;
  if (root == nullptr || !IsElement(root, "xbel")) {
    cleaning.outcome = XbelCleaning::Outcome::kUnreadable;
    return cleaning;
  }
  std::vector<xmlNode*> gone;
  // Only direct children of xbel are checked. Matches are gathered first and removed afterwards,
  // so the sibling walk never follows a freed node.
  for (xmlNode* node = root->children; node != nullptr; node = node->next) {
    if (!IsElement(node, "bookmark")) continue;
    const std::string path = HostPathOfUri(Attribute(node, "href"));
    if (!path.empty() && hostPaths.count(path) != 0) gone.push_back(node);
  }
  if (gone.empty()) {
    cleaning.outcome = XbelCleaning::Outcome::kUnchanged;
    return cleaning;
  }
  for (xmlNode* node : gone) {
    // The line break and indent before it go with it.
    xmlNode* before = node->prev;
    // Only whitespace text is removed, so no other text is lost; a bookmark that is the first
    // child has no previous node and takes nothing with it.
    if (before != nullptr && before->type == XML_TEXT_NODE && Libxml2()->xmlIsBlankNode(before)) {
      Libxml2()->xmlUnlinkNode(before);
      Libxml2()->xmlFreeNode(before);
    }
    Libxml2()->xmlUnlinkNode(node);
    Libxml2()->xmlFreeNode(node);
  }
  xmlChar* written = nullptr;
  int size = 0;
  // The output is UTF-8 whatever the list declared; written is freed below even when the replace
  // fails.
  Libxml2()->xmlDocDumpMemoryEnc(doc.get(), &written, &size, "UTF-8");
  const bool replaced =
      written != nullptr && size > 0 &&
      ReplaceFile(listPath, st, reinterpret_cast<const char*>(written), static_cast<std::size_t>(size));
  Libxml2()->xmlFree(written);
  cleaning.outcome = replaced ? XbelCleaning::Outcome::kRewritten : XbelCleaning::Outcome::kNotWritten;
  // The count covers bookmarks only, and only once the new list is in place.
  cleaning.removed = replaced ? gone.size() : 0;
  return cleaning;
}

std::size_t ForgetInKdeRecent(const std::string& folder, const std::string& home,
                              const std::set<std::string>& hostPaths) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // Names are gathered before any unlink so the readdir walk is not disturbed; a file named just
    // ".desktop" fails the length test.
    if (name.size() > 8 && name.substr(name.size() - 8) == ".desktop") names.emplace_back(name);
  }
  std::size_t removed = 0;
  for (const std::string& name : names) {
    struct stat st;
    // Each entry is opened relative to the folder's descriptor, never through a link.
    const std::optional<std::string> text = ReadRegularFile(::dirfd(dir), name.c_str(), st);
    if (!text) continue;
    const std::string path = KdeEntryPath(*text, home);
    if (path.empty() || hostPaths.count(path) == 0) continue;
    if (::unlinkat(::dirfd(dir), name.c_str(), 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace kw
