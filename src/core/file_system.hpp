#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/date.hpp"

namespace perivane {

// What reading one of the program's files found.
struct FileRead {
  enum class Outcome {
    content,     // the whole file is in `text`
    missing,     // nothing exists under the name
    unreadable,  // something exists but cannot be read as a file: no permission, not a regular
                 // file (a folder, a FIFO, a device), too large, or a read error
  };
  Outcome outcome = Outcome::missing;
  std::string text;
};

// The file operations behind an atomic save, as a seam: tests put a failing device in its place.
// Every operation throws std::system_error carrying the platform's description on failure.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Creates the folder and any missing parents; an existing folder is fine.
  virtual void createFolders(const std::string& path) = 0;
  // Creates a new, empty, uniquely named file "." + prefix + ".XXXXXX" in `folder`, owner-only
  // from the start. Returns its descriptor (close-on-exec) and fills in its path.
  virtual int createTemporary(const std::string& folder, const std::string& prefix,
                              std::string& path) = 0;
  virtual void writeAll(int fd, std::string_view bytes) = 0;
  virtual void flush(int fd) = 0;
  virtual void close(int fd) = 0;
  virtual void rename(const std::string& from, const std::string& to) = 0;
  // As rename, except that an existing `to` is never replaced: that fails with EEXIST.
  virtual void renameNoReplace(const std::string& from, const std::string& to) = 0;
  virtual void flushFolder(const std::string& folder) = 0;
  // The path that `path` finally names once every symbolic link along its last component is
  // followed (relative links against their own folder); `path` itself when it is no link. A
  // dangling link gives the path it points to.
  virtual std::string followLinks(const std::string& path) = 0;
  virtual void setPermissions(const std::string& path, mode_t mode) = 0;
  // Sets the permissions when `path` itself is a regular file; a symbolic link, a folder, a
  // FIFO or a device is left as it is, and never opened.
  virtual void setPermissionsIfRegular(const std::string& path, mode_t mode) = 0;
  virtual void remove(const std::string& path) noexcept = 0;
  // Removes what createTemporary left behind for `prefix` in `folder`: the current user's
  // regular files of that pattern last modified before `before`.
  virtual void removeStaleTemporaries(const std::string& folder, const std::string& prefix,
                                      Date before) noexcept = 0;
  // The whole file, read without ever waiting for a writer or a device.
  virtual FileRead readFile(const std::string& path, std::size_t limit) = 0;
  // The whole file, or nothing when it does not exist or cannot be read.
  std::optional<std::string> read(const std::string& path, std::size_t limit) {
    FileRead result = readFile(path, limit);
    if (result.outcome != FileRead::Outcome::content) return std::nullopt;
    return std::move(result.text);
  }
};

FileSystem& posixFileSystem();

// Replaces folder/name in one step so that no reader ever sees a half-written file and a power
// cut leaves either the old or the new content: a temporary owner-only file in the same folder
// is written and flushed, renamed over the target, and the folder is flushed. When `mode` is
// given the target's permissions are set to it afterwards. A name that is a symbolic link (a
// settings file kept with the user's dotfiles) stays one: the file it leads to is replaced, with
// the temporary beside it. On any failure the temporary file is removed, the old file stays
// intact and the platform's error is thrown.
void writeFileAtomically(FileSystem& fs, const std::string& folder, const std::string& name,
                         std::string_view bytes, std::optional<mode_t> mode);

}  // namespace perivane
