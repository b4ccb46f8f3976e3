#pragma once

// The real file system, every operation passed on: the base of a file system that fails some of
// them on request, which then overrides only those.

#include "core/file_system.hpp"

namespace perivane::testing {

class ForwardingFileSystem : public FileSystem {
 public:
  void createFolders(const std::string& path) override;
  int createTemporary(const std::string& folder, const std::string& prefix,
                      std::string& path) override;
  void writeAll(int fd, std::string_view bytes) override;
  void flush(int fd) override;
  void close(int fd) override;
  void rename(const std::string& from, const std::string& to) override;
  void renameNoReplace(const std::string& from, const std::string& to) override;
  void flushFolder(const std::string& folder) override;
  std::string followLinks(const std::string& path) override;
  void setPermissions(const std::string& path, mode_t mode) override;
  void setPermissionsIfRegular(const std::string& path, mode_t mode) override;
  void remove(const std::string& path) noexcept override;
  void removeStaleTemporaries(const std::string& folder, const std::string& prefix,
                              Date before) noexcept override;
  FileRead readFile(const std::string& path, std::size_t limit) override;

 protected:
  static FileSystem& real() { return posixFileSystem(); }
};

}  // namespace perivane::testing
