#pragma once

// A temporary folder that removes itself, whatever permissions a test left on it.

#include <string>

namespace perivane::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Leaves the folder in place at the end, for a look afterwards.
  void keep() { keep_ = true; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  bool keep_ = false;
};

}  // namespace perivane::testing
