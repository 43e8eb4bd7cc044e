/*
 * Finds and runs a program kept in the same directory as the running program's file, cutting
 * ProgramFile at its last slash.
 */
#include "platform/sibling_program.h"

#include <unistd.h>

#include <cerrno>

#include "platform/file_system.h"
#include "platform/program_file.h"

namespace kw {

std::string SiblingProgramPath(std::string_view name) {
  const std::string& self = ProgramFile();
  const auto slash = self.rfind('/');
  // A program file with no slash gives an empty path, which ExecSiblingProgram reports as ENOENT.
  if (slash == std::string::npos) return {};
  return self.substr(0, slash + 1) + std::string(name);
}

std::error_code ExecSiblingProgram(std::string_view name, char** argv) {
  const std::string path = SiblingProgramPath(name);
  if (path.empty()) return SystemError(ENOENT);
  ::execv(path.c_str(), argv);
  // execv returns only when it fails, so errno tells why.
  return SystemError(errno);
}

}  // namespace kw
