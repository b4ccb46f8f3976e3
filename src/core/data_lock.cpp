#include "core/data_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/file_system.hpp"
#include "core/state_file.hpp"

namespace perivane {

FolderLock::FolderLock(std::optional<std::string> folder) : folder_(std::move(folder)) {}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

DataLock::Outcome FolderLock::tryAcquire() {
  if (held_) return Outcome::held;
  if (!folder_) {
    failure_ = kNoDataFolderMessage;
    return Outcome::failed;
  }
  if (fd_ < 0) {
    try {
      posixFileSystem().createFolders(*folder_);
    } catch (const std::system_error& error) {
      failure_ = error.what();
      return Outcome::failed;
    }
    const std::string path = *folder_ + "/" + kLockFileName;
    // Never followed through a link or opened as anything but a regular file of ours.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd_ < 0) {
      failure_ = path + ": " + std::strerror(errno);
      return Outcome::failed;
    }
  }
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return Outcome::held;
    }
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Outcome::elsewhere;
    failure_ = *folder_ + "/" + kLockFileName + ": " + std::strerror(errno);
    return Outcome::failed;
  }
}

}  // namespace perivane
