#include "platform/io_error.h"

#include <cstring>

namespace kw {

namespace {
std::string SystemDescription(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  return ::strerror_r(code, buffer, sizeof buffer);
}
}  // namespace

IoError::IoError(int code) : IoError(code, SystemDescription(code)) {}

namespace {
std::string ErrorText(int code, const std::string& description) {
  std::string text = "I/O error ";
  text += std::to_string(code);
  text += ": ";
  text += description;
  return text;
}
}  // namespace

IoError::IoError(int code, std::string description)
    : std::runtime_error(ErrorText(code, description)), code_(code), description_(std::move(description)) {}

void CheckIo(std::error_code error) {
  if (error) throw IoError(error);
}

}  // namespace kw
