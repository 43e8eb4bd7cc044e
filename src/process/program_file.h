#pragma once
// Where this process's program file lies on this machine.

#include <string>

namespace kw {

// The host path of the program file (/proc/self/exe), read on the first call
// and kept, so that every caller sees the same path even when the file is
// later moved or deleted; empty when it cannot be read.
const std::string& ProgramFile();

}  // namespace kw
