#pragma once
// Another program file of this program, in the directory its own file lies
// in.

#include <string>
#include <string_view>
#include <system_error>

namespace kw {

// The host path of the file called name in the directory of programFile, a
// host path; empty when programFile has no directory part.
std::string BesideProgramFile(std::string_view programFile, std::string_view name);

// The host path of the program file called name beside this process's own
// (ProgramFile()); empty when that is unknown.
std::string SiblingProgramPath(std::string_view name);

// Replaces this process with the program file called name beside this one,
// with the same arguments (argv, argv[0] left as it is), environment,
// descriptors and process id. Returns only when that cannot be done, with
// the system's reason. The program is named by its full path: neither PATH
// nor the current directory can substitute another one.
[[nodiscard]] std::error_code ExecSiblingProgram(std::string_view name, char** argv);

}  // namespace kw
