/*
 * Passes file operations to the real file system and injects failures or delays into state writes.
 * A save is followed through its calls in order: folders, temporary file, write, flush, rename,
 * permissions. writingState_ tells whether the current save is a state file, and finishing the
 * permissions step counts the write as passed.
 */
#include "testkit/fakes/faulty_file_system.hpp"

#include <cerrno>
#include <chrono>
#include <system_error>

#include "core/state_file.hpp"

namespace perivane::engine::testing {

void FaultyFileSystem::failStateWrites(std::string operation, int after) {
  std::lock_guard lock(mutex_);
  failing_ = std::move(operation);
  allowed_ = after;
  once_ = false;
}

void FaultyFileSystem::failOneStateWrite(std::string operation, int after) {
  std::lock_guard lock(mutex_);
  failing_ = std::move(operation);
  allowed_ = after;
  once_ = true;
}

void FaultyFileSystem::heal() {
  std::lock_guard lock(mutex_);
  // Ends only the failures; a stall lasts until release.
  failing_.clear();
}

void FaultyFileSystem::stallStateWrites() {
  std::lock_guard lock(mutex_);
  stalled_ = true;
}

void FaultyFileSystem::release() {
  {
    std::lock_guard lock(mutex_);
    stalled_ = false;
  }
  changed_.notify_all();
}

bool FaultyFileSystem::waitHeld(int count, double seconds) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                           [&] { return held_ >= count; });
}

void FaultyFileSystem::createFolders(const std::string& path) {
  maybeFail("createFolders");
  real().createFolders(path);
}

int FaultyFileSystem::createTemporary(const std::string& folder, const std::string& prefix,
                                      std::string& path) {
  {
    std::lock_guard lock(mutex_);
    // Later steps get just a descriptor or a path, so the kind of file is remembered here from the
    // prefix.
    writingState_ = prefix == kStateFileName;
  }
  return real().createTemporary(folder, prefix, path);
}

void FaultyFileSystem::writeAll(int fd, std::string_view bytes) {
  if (writingState()) maybeFail("write");
  real().writeAll(fd, bytes);
}

void FaultyFileSystem::flush(int fd) {
  holdIfStalled();
  real().flush(fd);
}

void FaultyFileSystem::rename(const std::string& from, const std::string& to) {
  if (writingState()) maybeFail("rename");
  real().rename(from, to);
  if (writingState()) ++stateWrites;
}

void FaultyFileSystem::renameNoReplace(const std::string& from, const std::string& to) {
  // Not limited to state writes, as this step happens outside them.
  maybeFail("keep");
  real().renameNoReplace(from, to);
}

void FaultyFileSystem::setPermissions(const std::string& path, mode_t mode) {
  if (writingState()) maybeFail("permissions");
  real().setPermissions(path, mode);
  if (writingState()) finishWrite();  // the last step of a state write
}

bool FaultyFileSystem::writingState() {
  std::lock_guard lock(mutex_);
  return writingState_;
}

void FaultyFileSystem::maybeFail(const std::string& operation) {
  std::lock_guard lock(mutex_);
  // Set before the failure check because the file name is not known yet; createTemporary corrects
  // it for other files.
  if (operation == "createFolders") writingState_ = true;  // folders come first in a save
  if (failing_.empty() || operation != failing_) return;
  // With failStateWrites("rename", 2), two complete writes lower allowed_ to 0 and the third fails
  // at its rename.
  if (allowed_ > 0) return;
  // Cleared before the throw, so the next write succeeds.
  if (once_) failing_.clear();
  throw std::system_error(EIO, std::generic_category(), "테스트 디스크");
}

void FaultyFileSystem::finishWrite() {
  std::lock_guard lock(mutex_);
  if (!failing_.empty() && allowed_ > 0) --allowed_;
}

void FaultyFileSystem::holdIfStalled() {
  std::unique_lock lock(mutex_);
  if (!writingState_ || !stalled_) return;
  // held_ is never reset, so waitHeld counts over the object's whole life.
  ++held_;
  changed_.notify_all();
  // Waiting gives up the mutex, which lets release get in. After 60 seconds the flush goes ahead
  // even if still stalled.
  changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !stalled_; });
}

}  // namespace perivane::engine::testing
