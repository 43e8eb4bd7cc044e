#pragma once
// Which of many host paths may lead to one file, found without a look at
// each path: a check of every argument of a large run against one file
// (the report) otherwise costs a system call for each.

#include <sys/stat.h>

#include <string>
#include <vector>

namespace kw {

// For each host path, whether it may lead to target (as stat gives it) now,
// as the system resolves the path, links followed. False only where one
// listing of the path's directory shows that it does not: no entry of its
// name, or a plain file of another inode on a file system whose listings
// give each file's own inode, with nothing mounted on that entry. Paths of a
// directory that holds few of them, or many other entries, are all "may":
// a look at each costs less there than the listing.
std::vector<bool> MayLeadTo(const std::vector<std::string>& hostPaths, const struct stat& target);

}  // namespace kw
