#pragma once
// The error a file-system step raises when it is not tested in place. It ends
// the current command; the application's default error handler shows what().

#include <stdexcept>
#include <string>

namespace kw {

class IoError : public std::runtime_error {
 public:
  // description defaults to the system's text for the error number.
  explicit IoError(int code);
  IoError(int code, std::string description);

  int code() const noexcept { return code_; }
  const std::string& description() const noexcept { return description_; }

 private:
  int code_;
  std::string description_;
};

// Throws IoError(code) unless code is 0.
void CheckIo(int code);

}  // namespace kw
