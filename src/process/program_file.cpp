/*
 * Reads where /proc/self/exe points once, and keeps the result for the whole process.
 */
#include "process/program_file.h"

#include <unistd.h>

#include <climits>

namespace kw {

namespace {
std::string ReadProgramFile() {
  char buffer[PATH_MAX];
  // readlink writes no terminator, so n bounds the string; failure (-1) or 0 gives empty.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}
}  // namespace

const std::string& ProgramFile() {
  static const std::string file = ReadProgramFile();
  return file;
}

}  // namespace kw
