#pragma once

#include <optional>
#include <string>

namespace perivane {

inline constexpr const char* kLockFileName = "perivane.lock";

// The right to act on the data folder. One user may run the program in several sessions at once
// (two logins, a remote and a local desktop), each with its own session bus and so its own
// instance, over one data folder: only the holder of this lock reads the state to act on it and
// writes it; the others only watch.
class DataLock {
 public:
  enum class Outcome {
    held,       // this process holds the lock (from now on, for the life of the object)
    elsewhere,  // another process holds it
    failed,     // the lock cannot be taken here at all; `failure()` says why
  };

  virtual ~DataLock() = default;
  // Never waits. Once held, it stays held and every later call answers `held`.
  virtual Outcome tryAcquire() = 0;
  // The platform's description of the last failure.
  virtual const std::string& failure() const = 0;
};

// flock(2) on folder/perivane.lock, created owner-only. The lock goes with the descriptor, which
// no child inherits: it is released when this object is destroyed or the process ends, however
// it ends.
class FolderLock final : public DataLock {
 public:
  explicit FolderLock(std::optional<std::string> folder);
  ~FolderLock() override;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  Outcome tryAcquire() override;
  const std::string& failure() const override { return failure_; }

 private:
  std::optional<std::string> folder_;
  int fd_ = -1;
  bool held_ = false;
  std::string failure_;
};

}  // namespace perivane
