// Files of the user's own that other programs may read and rewrite at the same time: read
// by their wide names on Windows, guarded by a lock file beside them, replaced whole.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace kelti::files {

// The path as UTF-8, whatever the system's narrow code page.
std::string path_text(const std::filesystem::path& path);

// The whole file, opened by its wide name on Windows: a narrow name is read in the ANSI
// code page there, so a user folder such as C:\Users\José would never be found. A missing
// file reads as empty. Fails with the system's words.
Result<std::string> read_file(const std::filesystem::path& path);

// Owner-only: mode 0700 or 0600 on POSIX systems; on Windows a security descriptor that grants
// the current user alone, with no entries inherited from the folder above.

// The folder, made owner-only with each parent it has to make when it is missing; a folder
// that is there already is taken as it is. Fails with the system's words, or "cannot make
// <folder> owner-only: <why>" (and leaves no folder of its own making behind).
Done make_private_folder(const std::filesystem::path& folder);

// Replaces the file whole: `content` is written owner-only to a new file beside it (never
// through a link that someone put in its place), flushed to the disk, and moved into its
// place; a failure leaves the old file as it was. Fails with "cannot write <new file>:
// <why>", or the system's words when the move fails.
Done replace_file(const std::filesystem::path& path, const std::string& content);

// Removes the new files that replace_file left beside `path` when the program ended between
// writing one and moving it into place. Only while holding the lock that every writer of the
// file holds: else it could remove another writer's new file before its move.
void remove_replacement_leftovers(const std::filesystem::path& path);

// An exclusive lock on a file of its own (created owner-only when missing), held until the
// lock is released. Other programs that take the same lock wait; nothing else is kept out.
class FileLock {
 public:
  // Tries until `wait` has passed, never waits without a bound. Fails with "cannot open
  // <path>: <why>", "cannot lock <path>: <why>", or "<path> stayed locked by another program
  // for 5 seconds".
  static Result<FileLock> acquire(const std::filesystem::path& path,
                                  std::chrono::milliseconds wait);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
#ifdef _WIN32
  using Handle = void*;
#else
  using Handle = int;
#endif
  explicit FileLock(Handle handle) : handle_(handle) {}
  void release();

  Handle handle_;
};

}  // namespace kelti::files
