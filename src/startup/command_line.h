#pragma once
// The command line's one argument: which element it is, and which program
// path it names.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

class DriveMap;

// The first non-empty element after the program's name; empty when there is
// none (an interactive start). The shell has split and unquoted already; an
// empty element is what an empty pair of quotes leaves, and does not count.
std::string FirstArgument(const std::vector<std::string>& argv);

// The program path an argument names. One that begins with a drive letter and
// ":" is a program path already and is taken as it is. Anything else is a
// path of this machine: a relative one is made absolute against
// startDirectory (the directory current when the program started), "." and
// ".." are resolved by name, and the result goes through the drive map.
// Nothing when it lies under no drive (or startDirectory is needed but empty).
std::optional<std::string> ResolveArgument(std::string_view argument, std::string_view startDirectory,
                                           const DriveMap& drives);

// The program's directory with exactly one trailing backslash ("C:\bin\",
// "C:\"), from the host path of the program file; empty when that lies under
// no drive.
std::string ExeDirFor(std::string_view hostProgramFile, const DriveMap& drives);

}  // namespace kw
