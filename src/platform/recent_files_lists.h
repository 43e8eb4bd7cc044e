#pragma once
// The desktop's recent-files lists, rewritten without the entries of files
// whose names were removed: GTK's XBEL list (recently-used.xbel) and KDE's
// entries (RecentDocuments/*.desktop, one file an entry).

#include <cstddef>
#include <set>
#include <string>

namespace kw {

struct XbelCleaning {
  enum class Outcome {
    kMissing,     // there is no list
    kUnchanged,   // it names none of the files
    kRewritten,   // written anew without their bookmarks
    kUnreadable,  // not a list that could be read and parsed: left as it is
    kNotWritten,  // the new list could not be written: the old one stays
  };
  Outcome outcome = Outcome::kMissing;
  std::size_t removed = 0;
};

// Removes from the XBEL list at listPath every bookmark whose href is the
// file: URI of one of hostPaths. The list is parsed and written by libxml2:
// every other bookmark stays with its applications, groups and times. The
// new list is written to a temporary file beside it with the list's own
// mode (and owner, where allowed), synced, and renamed over it.
XbelCleaning ForgetInXbel(const std::string& listPath, const std::set<std::string>& hostPaths);

// Deletes each KDE entry in folder whose URL (a file: URL, or a path, with
// "$HOME" for home where the entry says so) names one of hostPaths; the
// number deleted.
std::size_t ForgetInKdeRecent(const std::string& folder, const std::string& home,
                              const std::set<std::string>& hostPaths);

}  // namespace kw
