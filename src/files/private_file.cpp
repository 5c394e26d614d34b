#include "files/private_file.hpp"

#include <algorithm>
#include <cerrno>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "text/quantity_text.hpp"
#include "text/system_text.hpp"

namespace kelti::files {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
std::string last_error_words() {
  return text::system_error_words(static_cast<int>(::GetLastError()));
}
#endif

#ifdef _WIN32
// What the user's files and folders are made with: full control for the current user and
// nothing for anyone else, protected from the entries of the folder above and passed on to
// what is made inside. Without it a new file takes whatever its folder grants (%APPDATA%'s
// rules, or an administrator's change to them).
class OwnerOnly {
 public:
  static Result<OwnerOnly> make() {
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == 0)
      return fail(last_error_words());
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    const bool got =
        size != 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size) != 0;
    const DWORD failure = got ? 0 : ::GetLastError();
    ::CloseHandle(token);
    if (!got)
      return fail(text::system_error_words(static_cast<int>(failure)));
    wchar_t* sid = nullptr;
    if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid) == 0)
      return fail(last_error_words());
    // Owned by the user, also when an elevated program makes it (whose files are otherwise
    // owned by the Administrators group); "P": no entries inherited from above; "OICI":
    // files and folders made inside inherit the entry.
    const std::wstring rules = L"O:" + std::wstring(sid) + L"D:P(A;OICI;FA;;;" + sid + L")";
    ::LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(rules.c_str(), SDDL_REVISION_1,
                                                               &descriptor, nullptr) == 0) {
      return fail(last_error_words());
    }
    return OwnerOnly(descriptor);
  }

  OwnerOnly(OwnerOnly&& other) noexcept : descriptor_(std::exchange(other.descriptor_, nullptr)) {}
  OwnerOnly& operator=(OwnerOnly&&) = delete;
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  ~OwnerOnly() {
    if (descriptor_ != nullptr)
      ::LocalFree(descriptor_);
  }

  SECURITY_ATTRIBUTES* attributes() {
    attributes_ = {sizeof attributes_, descriptor_, FALSE};
    return &attributes_;
  }

 private:
  explicit OwnerOnly(PSECURITY_DESCRIPTOR descriptor) : descriptor_(descriptor) {}
  PSECURITY_DESCRIPTOR descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
};
#endif

// What replace_file puts after the file's name for its new file: ".new-" and 16 hex digits.
constexpr std::string_view kNewFileMark = ".new-";
constexpr std::size_t kSuffixDigits = 16;

std::string random_suffix() {
  std::random_device source;
  std::uniform_int_distribution<unsigned long long> pick;
  const unsigned long long value = pick(source);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < kSuffixDigits; ++i)
    text += kDigits[(value >> (4 * i)) & 15];
  return text;
}

// Writes `content` to a new file of this name, owner-only, never through a link that
// someone put in its place, and flushed to the disk before it is closed.
Done write_new_file(const fs::path& path, const std::string& content) {
#ifdef _WIN32
  auto owner_only = OwnerOnly::make();
  if (!owner_only)
    return fail(owner_only.error());
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, owner_only.value().attributes(),
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return fail(last_error_words());
  std::size_t written = 0;
  bool ok = true;
  while (ok && written < content.size()) {
    DWORD chunk = 0;
    const DWORD wanted =
        static_cast<DWORD>(std::min<std::size_t>(content.size() - written, 1 << 20));
    ok = ::WriteFile(file, content.data() + written, wanted, &chunk, nullptr) != 0;
    written += chunk;
  }
  ok = ok && ::FlushFileBuffers(file) != 0;
  const DWORD failure = ok ? 0 : ::GetLastError();
  ::CloseHandle(file);
  if (!ok)
    return fail(text::system_error_words(static_cast<int>(failure)));
  return {};
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return fail(text::system_error_words(errno));
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t chunk = ::write(fd, content.data() + written, content.size() - written);
    if (chunk < 0 && errno == EINTR)
      continue;
    if (chunk <= 0) {
      const int failure = errno;
      ::close(fd);
      return fail(text::system_error_words(failure));
    }
    written += static_cast<std::size_t>(chunk);
  }
  if (::fsync(fd) != 0) {
    const int failure = errno;
    ::close(fd);
    return fail(text::system_error_words(failure));
  }
  ::close(fd);
  return {};
#endif
}

// After a rename, the folder's entry must reach the disk too, or a crash can bring the
// old file back.
void sync_folder(const fs::path& folder) {
#ifndef _WIN32
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
#else
  (void)folder;
#endif
}

#ifdef _WIN32
using NativeHandle = HANDLE;
const NativeHandle kNoHandle = INVALID_HANDLE_VALUE;
#else
using NativeHandle = int;
constexpr NativeHandle kNoHandle = -1;
#endif

// Makes the one folder, owner-only, its parent being there already. A folder that cannot be
// made owner-only is removed again: the next call would otherwise find it and take it as it
// is.
Done make_owner_only_folder(const fs::path& folder) {
#ifdef _WIN32
  auto owner_only = OwnerOnly::make();
  if (!owner_only)
    return fail(owner_only.error());
  if (::CreateDirectoryW(folder.c_str(), owner_only.value().attributes()) == 0) {
    const DWORD failure = ::GetLastError();
    // Made by another program a moment ago.
    if (failure == ERROR_ALREADY_EXISTS && fs::is_directory(folder))
      return {};
    return fail(text::system_error_words(static_cast<int>(failure)));
  }
  return {};
#else
  if (::mkdir(folder.c_str(), 0700) != 0) {
    const int failure = errno;
    if (failure == EEXIST && fs::is_directory(folder))
      return {};
    return fail(text::system_error_words(failure));
  }
  // The mode is set as well as asked for: the process's mask may have taken the owner's own
  // bits away, and a file system may refuse modes altogether.
  if (::chmod(folder.c_str(), 0700) != 0) {
    const int failure = errno;
    ::rmdir(folder.c_str());
    return fail("cannot make " + path_text(folder) +
                " owner-only: " + text::system_error_words(failure));
  }
  return {};
#endif
}

enum class Attempt { Locked, Busy, Failed };

// One try at the lock, without waiting; `failure` says why when it failed.
Attempt try_lock(NativeHandle handle, std::string& failure) {
#ifdef _WIN32
  OVERLAPPED whole{};
  if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &whole) != 0) {
    return Attempt::Locked;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
    return Attempt::Busy;
  failure = text::system_error_words(static_cast<int>(error));
  return Attempt::Failed;
#else
  if (::flock(handle, LOCK_EX | LOCK_NB) == 0)
    return Attempt::Locked;
  if (errno == EWOULDBLOCK || errno == EINTR)
    return Attempt::Busy;
  failure = text::system_error_words(errno);
  return Attempt::Failed;
#endif
}

}  // namespace

std::string path_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

Result<std::string> read_file(const fs::path& path) {
  std::string bytes;
#ifdef _WIN32
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD failure = ::GetLastError();
    if (failure == ERROR_FILE_NOT_FOUND)
      return bytes;
    return fail(text::system_error_words(static_cast<int>(failure)));
  }
  char chunk[65536];
  DWORD got = 0;
  BOOL ok = TRUE;
  while ((ok = ::ReadFile(file, chunk, sizeof chunk, &got, nullptr)) && got > 0)
    bytes.append(chunk, got);
  const DWORD failure = ok ? 0 : ::GetLastError();
  ::CloseHandle(file);
  if (!ok)
    return fail(text::system_error_words(static_cast<int>(failure)));
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      return bytes;
    return fail(text::system_error_words(errno));
  }
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      const int failure = errno;
      ::close(fd);
      return fail(text::system_error_words(failure));
    }
    if (got == 0)
      break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
#endif
  return bytes;
}

Done make_private_folder(const fs::path& folder) {
  std::error_code error;
  if (fs::is_directory(folder, error))
    return {};
  // The folders missing, the outermost last.
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    if (fs::exists(fs::symlink_status(at, error)))
      break;
    if (error && error != std::errc::no_such_file_or_directory)
      return fail(text::error_words(error));
    missing.push_back(at);
    if (at == at.root_path() || at.parent_path() == at)
      break;
  }
  // Outermost first: each folder is made inside the one made before it.
  std::reverse(missing.begin(), missing.end());
  for (const auto& at : missing) {
    if (auto made = make_owner_only_folder(at); !made)
      return made;
  }
  if (!fs::is_directory(folder, error))
    return fail(error ? text::error_words(error) : path_text(folder) + " is not a folder");
  return {};
}

void remove_replacement_leftovers(const fs::path& path) {
  const std::string mark = path_text(path.filename()) + std::string(kNewFileMark);
  std::error_code error;
  for (fs::directory_iterator entry(path.parent_path(), error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = path_text(entry->path().filename());
    const bool is_leftover =
        name.size() == mark.size() + kSuffixDigits && name.compare(0, mark.size(), mark) == 0 &&
        name.find_first_not_of("0123456789abcdef", mark.size()) == std::string::npos;
    // A folder of that name is not one; a link is removed as itself, never what it names.
    std::error_code ignored;
    if (is_leftover && !fs::is_directory(fs::symlink_status(entry->path(), ignored)))
      fs::remove(entry->path(), ignored);
  }
}

Done replace_file(const fs::path& path, const std::string& content) {
  fs::path temporary = path;
  temporary += std::string(kNewFileMark) + random_suffix();
  if (auto done = write_new_file(temporary, content); !done) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return fail("cannot write " + path_text(temporary) + ": " + done.error());
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return fail(text::error_words(error));
  }
  sync_folder(path.parent_path());
  return {};
}

Result<FileLock> FileLock::acquire(const fs::path& path, std::chrono::milliseconds wait) {
#ifdef _WIN32
  auto owner_only = OwnerOnly::make();
  if (!owner_only)
    return fail("cannot open " + path_text(path) + ": " + owner_only.error());
  HANDLE opened =
      ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    owner_only.value().attributes(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE)
    return fail("cannot open " + path_text(path) + ": " + last_error_words());
#else
  const int opened = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (opened < 0)
    return fail("cannot open " + path_text(path) + ": " + text::system_error_words(errno));
#endif
  // Owned from here: every way out below closes it, which also releases a lock taken.
  FileLock lock(opened);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    std::string failure;
    const Attempt attempt = try_lock(opened, failure);
    if (attempt == Attempt::Locked)
      return lock;
    if (attempt == Attempt::Failed)
      return fail("cannot lock " + path_text(path) + ": " + failure);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return fail(path_text(path) + " stayed locked by another program for " +
                  text::duration_text(wait));
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

FileLock::~FileLock() {
  release();
}

void FileLock::release() {
  if (handle_ == kNoHandle)
    return;
    // Closing the file releases the lock.
#ifdef _WIN32
  ::CloseHandle(handle_);
#else
  ::close(handle_);
#endif
  handle_ = kNoHandle;
}

}  // namespace kelti::files
