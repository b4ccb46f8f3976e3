#pragma once

#include <exception>
#include <string>

namespace perivane {

// The one error the program itself detects: its message is the complete Korean sentence the
// user sees, shown unchanged wherever an error is shown.
class GuardError : public std::exception {
 public:
  explicit GuardError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// The description shown for any failure: a GuardError's message, or the platform's own text.
inline std::string describe(const std::exception& error) {
  return error.what();
}

}  // namespace perivane
