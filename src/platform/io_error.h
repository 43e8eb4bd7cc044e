#pragma once
// The error a file-system step raises when it is not tested in place. It ends
// the current command; the application's default error handler shows what().

#include <stdexcept>
#include <string>
#include <system_error>

namespace kw {

class IoError : public std::runtime_error {
 public:
  // description defaults to the system's text for the error number.
  explicit IoError(int code);
  IoError(int code, std::string description);
  // The system's error number that error carries.
  explicit IoError(std::error_code error) : IoError(error.value()) {}

  int code() const noexcept { return code_; }
  const std::string& description() const noexcept { return description_; }

 private:
  int code_;
  std::string description_;
};

// Throws IoError(error) when error is set.
void CheckIo(std::error_code error);

}  // namespace kw
