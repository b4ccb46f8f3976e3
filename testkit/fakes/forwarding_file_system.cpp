/*
 * Passes each operation, with its arguments unchanged, to the object that `real()` returns, and
 * hands back whatever result that gives. The class keeps no state of its own, so a descriptor or
 * path obtained here can be used directly with the real file system, and an exception from an
 * operation that may throw reaches the caller as it is. A derived class can do its own work in an
 * override and then call the base method to have the real operation done.
 */
#include "testkit/fakes/forwarding_file_system.hpp"

namespace perivane::testing {

void ForwardingFileSystem::createFolders(const std::string& path) {
  real().createFolders(path);
}
int ForwardingFileSystem::createTemporary(const std::string& folder, const std::string& prefix,
                                          std::string& path) {
  return real().createTemporary(folder, prefix, path);
}
void ForwardingFileSystem::writeAll(int fd, std::string_view bytes) {
  real().writeAll(fd, bytes);
}
void ForwardingFileSystem::flush(int fd) {
  real().flush(fd);
}
void ForwardingFileSystem::close(int fd) {
  real().close(fd);
}
void ForwardingFileSystem::rename(const std::string& from, const std::string& to) {
  real().rename(from, to);
}
void ForwardingFileSystem::renameNoReplace(const std::string& from, const std::string& to) {
  real().renameNoReplace(from, to);
}
void ForwardingFileSystem::flushFolder(const std::string& folder) {
  real().flushFolder(folder);
}
std::string ForwardingFileSystem::followLinks(const std::string& path) {
  return real().followLinks(path);
}
void ForwardingFileSystem::setPermissions(const std::string& path, mode_t mode) {
  real().setPermissions(path, mode);
}
void ForwardingFileSystem::setPermissionsIfRegular(const std::string& path, mode_t mode) {
  real().setPermissionsIfRegular(path, mode);
}
// An override must be `noexcept` as well; an exception leaving it would end the process.
void ForwardingFileSystem::remove(const std::string& path) noexcept {
  real().remove(path);
}
void ForwardingFileSystem::removeStaleTemporaries(const std::string& folder,
                                                  const std::string& prefix, Date before) noexcept {
  real().removeStaleTemporaries(folder, prefix, before);
}
FileRead ForwardingFileSystem::readFile(const std::string& path, std::size_t limit) {
  return real().readFile(path, limit);
}

}  // namespace perivane::testing
