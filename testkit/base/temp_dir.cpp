/*
 * Makes a uniquely named folder under the system's temporary directory and deletes it with its
 * contents on destruction.
 */
#include "testkit/base/temp_dir.hpp"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace perivane::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "perivane-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so pattern then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  if (keep_) return;
  // The error_code overloads report failures here instead of throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace perivane::testing
