#pragma once

// The real file system, except that chosen operations of state writes fail from a chosen call on,
// and that state writes can be held at their flush, as a slow disk holds them. The engine's
// writer calls it on its own thread while the test sets it up: everything it keeps is guarded by
// one lock.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "testkit/fakes/forwarding_file_system.hpp"

namespace perivane::engine::testing {

class FaultyFileSystem final : public perivane::testing::ForwardingFileSystem {
 public:
  // The `after`+1-th state write from now, and every later one, fails at `operation`
  // ("createFolders", "write", "rename" or "permissions"; "keep" fails keeping an unreadable
  // file aside).
  void failStateWrites(std::string operation, int after = 0);
  // Exactly one state write fails: the `after`+1-th from now.
  void failOneStateWrite(std::string operation, int after = 0);
  void heal();

  // From now on every state write waits at its flush until release() (or a minute) has passed.
  void stallStateWrites();
  void release();
  // Waits until `count` state writes in all have been held at the stall.
  bool waitHeld(int count, double seconds = 20);

  std::atomic<int> stateWrites{0};  // state files that reached the disk

  void createFolders(const std::string& path) override;
  int createTemporary(const std::string& folder, const std::string& prefix,
                      std::string& path) override;
  void writeAll(int fd, std::string_view bytes) override;
  void flush(int fd) override;
  void rename(const std::string& from, const std::string& to) override;
  // Keeping an unreadable file aside fails at "keep".
  void renameNoReplace(const std::string& from, const std::string& to) override;
  void setPermissions(const std::string& path, mode_t mode) override;

 private:
  bool writingState();
  void maybeFail(const std::string& operation);
  void finishWrite();
  void holdIfStalled();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string failing_;
  int allowed_ = 0;
  bool once_ = false;
  bool writingState_ = false;
  bool stalled_ = false;
  int held_ = 0;
};

}  // namespace perivane::engine::testing
