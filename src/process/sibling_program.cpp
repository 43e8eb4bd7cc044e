/*
 * Builds the path of a file in this program's own directory, and replaces the process with such a
 * file named by that full path.
 */
#include "process/sibling_program.h"

#include <unistd.h>

#include <cerrno>

#include "platform/file_system.h"
#include "process/program_file.h"

namespace kw {

std::string BesideProgramFile(std::string_view programFile, std::string_view name) {
  const auto slash = programFile.rfind('/');
  if (slash == std::string_view::npos) return {};
  // E.g. "/a/b/prog" and "helper" give "/a/b/helper"; a bare "prog" has no slash and gives empty.
  std::string path(programFile.substr(0, slash + 1));
  path += name;
  return path;
}

std::string SiblingProgramPath(std::string_view name) { return BesideProgramFile(ProgramFile(), name); }

std::error_code ExecSiblingProgram(std::string_view name, char** argv) {
  const std::string path = SiblingProgramPath(name);
  if (path.empty()) return SystemError(ENOENT);
  ::execv(path.c_str(), argv);
  // execv returns only when it failed, and errno then holds the reason.
  return SystemError(errno);
}

}  // namespace kw
