#include "core/file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace perivane {
namespace {

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The six characters mkostemp puts in place of XXXXXX.
bool temporarySuffix(std::string_view text) {
  if (text.size() != 6) return false;
  for (const char c : text) {
    const bool alphanumeric =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alphanumeric) return false;
  }
  return true;
}

double modifiedAt(const struct stat& info) {
  return static_cast<double>(info.st_mtim.tv_sec) +
         static_cast<double>(info.st_mtim.tv_nsec) * 1e-9;
}

class PosixFileSystem final : public FileSystem {
 public:
  void createFolders(const std::string& path) override {
    std::string partial;
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t slash = path.find('/', start);
      if (slash == std::string::npos) slash = path.size();
      partial = path.substr(0, slash);
      start = slash + 1;
      if (partial.empty()) continue;
      if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) throwErrno(partial);
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throwErrno(path);
    if (!S_ISDIR(info.st_mode)) {
      errno = ENOTDIR;
      throwErrno(path);
    }
  }

  int createTemporary(const std::string& folder, const std::string& prefix,
                      std::string& path) override {
    std::string pattern = folder + "/." + prefix + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkostemp creates the file with mode 0600, so it is never readable by others.
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) throwErrno(folder);
    path.assign(buffer.data());
    return fd;
  }

  void writeAll(int fd, std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        throwErrno("write");
      }
      if (written == 0) {
        errno = EIO;
        throwErrno("write");
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  void flush(int fd) override {
    if (::fsync(fd) != 0) throwErrno("fsync");
  }

  void close(int fd) override {
    if (::close(fd) != 0 && errno != EINTR) throwErrno("close");
  }

  void rename(const std::string& from, const std::string& to) override {
    // Either name may be the one that failed (a temporary taken away, a folder gone).
    if (::rename(from.c_str(), to.c_str()) != 0) throwErrno(from + " → " + to);
  }

  void renameNoReplace(const std::string& from, const std::string& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno != EINVAL && errno != ENOSYS) throwErrno(to);
    // A file system without the flag: the folder is the program's own, so checking first is
    // enough.
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0) {
      errno = EEXIST;
      throwErrno(to);
    }
    rename(from, to);
  }

  void flushFolder(const std::string& folder) override {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throwErrno(folder);
    const int result = ::fsync(fd);
    const int saved = errno;
    ::close(fd);
    if (result != 0) {
      errno = saved;
      throwErrno(folder);
    }
  }

  std::string followLinks(const std::string& path) override {
    // As many links as the kernel follows in one path before it calls it a loop.
    constexpr int kHops = 40;
    std::string current = path;
    for (int hop = 0; hop < kHops; ++hop) {
      struct stat info {};
      if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
      std::vector<char> buffer(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
      const ssize_t length = ::readlink(current.c_str(), buffer.data(), buffer.size());
      if (length < 0) throwErrno(current);
      std::string target(buffer.data(), static_cast<std::size_t>(length));
      if (target.empty()) {
        errno = ENOENT;
        throwErrno(current);
      }
      if (target.front() != '/') {
        const auto slash = current.rfind('/');
        target = (slash == std::string::npos ? std::string(".") : current.substr(0, slash)) + "/" +
                 target;
      }
      current = std::move(target);
    }
    errno = ELOOP;
    throwErrno(path);
  }

  void setPermissions(const std::string& path, mode_t mode) override {
    if (::chmod(path.c_str(), mode) != 0) throwErrno(path);
  }

  void setPermissionsIfRegular(const std::string& path, mode_t mode) override {
    // lstat first: a link must not lend its target, and opening a FIFO or a device could wait or
    // act on it.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) throwErrno(path);
    if (!S_ISREG(info.st_mode)) return;
    setPermissions(path, mode);
  }

  void remove(const std::string& path) noexcept override { ::unlink(path.c_str()); }

  void removeStaleTemporaries(const std::string& folder, const std::string& prefix,
                              Date before) noexcept override {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return;
    const std::string start = "." + prefix + ".";
    const uid_t owner = ::geteuid();
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name(entry->d_name);
      if (name.substr(0, start.size()) != start || !temporarySuffix(name.substr(start.size()))) {
        continue;
      }
      struct stat info {};
      if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(info.st_mode) || info.st_uid != owner) continue;
      if (!(modifiedAt(info) < before.unixSeconds)) continue;
      ::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
  }

  FileRead readFile(const std::string& path, std::size_t limit) override {
    FileRead result;
    // Only a regular file is ever opened, and then without waiting: a FIFO would block the open
    // until a writer came, and a device could answer forever.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      result.outcome = errno == ENOENT || errno == ENOTDIR ? FileRead::Outcome::missing
                                                           : FileRead::Outcome::unreadable;
      return result;
    }
    result.outcome = FileRead::Outcome::unreadable;
    if (!S_ISREG(info.st_mode)) return result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      if (errno == ENOENT) result.outcome = FileRead::Outcome::missing;
      return result;
    }
    // The name may have been replaced between the two looks.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      return result;
    }
    std::string content;
    char chunk[16384];
    for (;;) {
      const ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || content.size() + static_cast<std::size_t>(got) > limit) {
        ::close(fd);
        if (got == 0) {
          result.outcome = FileRead::Outcome::content;
          result.text = std::move(content);
        }
        return result;
      }
      content.append(chunk, static_cast<std::size_t>(got));
    }
  }
};

}  // namespace

FileSystem& posixFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

void writeFileAtomically(FileSystem& fs, const std::string& folder, const std::string& name,
                         std::string_view bytes, std::optional<mode_t> mode) {
  const std::string named = folder + "/" + name;
  const std::string target = fs.followLinks(named);
  if (target != named) {
    const auto slash = target.rfind('/');
    writeFileAtomically(fs, target.substr(0, slash), target.substr(slash + 1), bytes, mode);
    return;
  }
  std::string temporary;
  const int fd = fs.createTemporary(folder, name, temporary);
  try {
    fs.writeAll(fd, bytes);
    fs.flush(fd);
  } catch (...) {
    try {
      fs.close(fd);
    } catch (...) {
    }
    fs.remove(temporary);
    throw;
  }
  try {
    fs.close(fd);
    fs.rename(temporary, folder + "/" + name);
  } catch (...) {
    fs.remove(temporary);
    throw;
  }
  fs.flushFolder(folder);
  if (mode) fs.setPermissions(folder + "/" + name, *mode);
}

}  // namespace perivane
