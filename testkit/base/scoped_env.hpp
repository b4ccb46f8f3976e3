#pragma once

// An environment variable of this process set (or unset) for one scope.

#include <optional>
#include <string>

namespace perivane::testing {

class ScopedEnv {
 public:
  // nullptr unsets the variable for the scope.
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace perivane::testing
