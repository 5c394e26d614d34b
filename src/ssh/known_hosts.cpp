#include "ssh/known_hosts.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "ssh/library.hpp"
#include "text/quantity_text.hpp"
#include "text/system_text.hpp"

namespace kelti::ssh {
namespace {

namespace fs = std::filesystem;

std::string base64_unpadded(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    unsigned int group = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += kAlphabet[(group >> 6) & 63];
    text += kAlphabet[group & 63];
  }
  if (size - i == 1) {
    unsigned int group = data[i] << 16;
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
  } else if (size - i == 2) {
    unsigned int group = (data[i] << 16) | (data[i + 1] << 8);
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += kAlphabet[(group >> 6) & 63];
  }
  return text;
}

int known_host_key_bits(int host_key_type) {
  switch (host_key_type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA:
      return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS:
      return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
      return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
      return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
      return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519:
      return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default:
      return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
  }
}

// The host field as OpenSSH writes it: the address alone for port 22, "[address]:port"
// otherwise. Keys are matched on this exact name, so a key trusted for one port is not
// trusted for another.
std::string entry_name(const asio::ip::tcp::endpoint& peer) {
  std::string address = peer.address().to_string();
  if (peer.port() == 22)
    return address;
  return "[" + address + "]:" + std::to_string(peer.port());
}

// Whether some key of any type is trusted for this name. The library compares keys of the
// presented key's type only; with no key type given it compares every entry for the name.
bool has_other_keys(LIBSSH2_KNOWNHOSTS* hosts, const std::string& name, const char* key,
                    std::size_t key_length) {
  return libssh2_knownhost_checkp(hosts, name.c_str(), -1, key, key_length,
                                  LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW,
                                  nullptr) == LIBSSH2_KNOWNHOST_CHECK_MISMATCH;
}

class KnownHosts {
 public:
  explicit KnownHosts(LIBSSH2_SESSION* session) : hosts_(libssh2_knownhost_init(session)) {}
  ~KnownHosts() {
    if (hosts_ != nullptr)
      libssh2_knownhost_free(hosts_);
  }
  KnownHosts(const KnownHosts&) = delete;
  KnownHosts& operator=(const KnownHosts&) = delete;
  LIBSSH2_KNOWNHOSTS* get() const { return hosts_; }

 private:
  LIBSSH2_KNOWNHOSTS* hosts_;
};

// The path as UTF-8, whatever the system's narrow code page.
std::string path_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

std::string cannot_read(const fs::path& path, const std::string& reason) {
  return "Cannot read the known hosts file " + path_text(path) + ": " + reason;
}

std::string cannot_write(const fs::path& path, const std::string& reason) {
  return "Cannot write the known hosts file " + path_text(path) + ": " + reason;
}

// The whole file, opened by its wide name on Windows: the library's own reader takes a
// narrow name, which Windows reads in the ANSI code page, so a user folder such as
// C:\Users\José would never be found. A missing file reads as empty.
Done read_bytes(const fs::path& path, std::string& bytes) {
  bytes.clear();
#ifdef _WIN32
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD failure = ::GetLastError();
    if (failure == ERROR_FILE_NOT_FOUND)
      return {};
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
      return {};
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
  return {};
}

// Hands the library the file's lines one by one, as its own reader would, and stops at the
// first it cannot take.
Done read_known_hosts(LIBSSH2_SESSION* session, LIBSSH2_KNOWNHOSTS* hosts,
                      std::string_view content) {
  std::size_t number = 0;
  while (!content.empty()) {
    const auto end = content.find('\n');
    const std::string line(content.substr(0, end == std::string_view::npos ? end : end + 1));
    content.remove_prefix(line.size());
    ++number;
    const int read = libssh2_knownhost_readline(hosts, line.c_str(), line.size(),
                                                LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    if (read < 0)
      return fail("line " + std::to_string(number) + ": " + library_error_message(session, read));
  }
  return {};
}

}  // namespace

namespace {

// How long a reader or writer waits for another program's hold on the file. A rewrite takes
// milliseconds; a hold of seconds is a program that hangs, and ssh_connect waits here on the
// bridge's serial lane, with every call queued behind it.
constexpr std::chrono::seconds kLockWait{5};

// An exclusive lock on a file of its own beside the known hosts file, held while the file is
// read and rewritten: the file itself is replaced by each rewrite, so a lock on it would
// guard a file that is no longer there. Tried until kLockWait has passed, never waited for
// without a bound.
class FileLock {
 public:
  explicit FileLock(const fs::path& path) {
#ifdef _WIN32
    handle_ = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
      failure_ = "cannot open " + path_text(path) + ": " +
                 text::system_error_words(static_cast<int>(::GetLastError()));
      return;
    }
#else
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      failure_ = "cannot open " + path_text(path) + ": " + text::system_error_words(errno);
      return;
    }
#endif
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      const Attempt attempt = try_lock();
      if (attempt == Attempt::Locked)
        return;
      if (attempt == Attempt::Failed) {
        failure_ = "cannot lock " + path_text(path) + ": " + *failure_;
        return;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        failure_ = path_text(path) + " stayed locked by another program for " +
                   text::duration_text(kLockWait);
        return;
      }
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }
  ~FileLock() {
#ifdef _WIN32
    if (handle_ != INVALID_HANDLE_VALUE)
      ::CloseHandle(handle_);  // releases the lock
#else
    if (fd_ >= 0)
      ::close(fd_);  // releases the lock
#endif
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Why the lock is not held, if it is not.
  const std::optional<std::string>& failure() const {
    return failure_;
  }

 private:
  enum class Attempt { Locked, Busy, Failed };

  Attempt try_lock() {
#ifdef _WIN32
    OVERLAPPED whole{};
    if (::LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                     MAXDWORD, &whole) != 0) {
      return Attempt::Locked;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
      return Attempt::Busy;
    failure_ = text::system_error_words(static_cast<int>(error));
    return Attempt::Failed;
#else
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
      return Attempt::Locked;
    if (errno == EWOULDBLOCK || errno == EINTR)
      return Attempt::Busy;
    failure_ = text::system_error_words(errno);
    return Attempt::Failed;
#endif
  }

#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
  std::optional<std::string> failure_;
};

std::string random_suffix() {
  std::random_device source;
  std::uniform_int_distribution<unsigned long long> pick;
  const unsigned long long value = pick(source);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i)
    text += kDigits[(value >> (4 * i)) & 15];
  return text;
}

// Writes `content` to a new file of this name, owner-only, never through a link that
// someone put in its place, and flushed to the disk before it is closed.
Done write_new_file(const fs::path& path, const std::string& content) {
#ifdef _WIN32
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return fail(text::system_error_words(static_cast<int>(::GetLastError())));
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

fs::path lock_path_of(const fs::path& path) {
  fs::path lock_path = path;
  lock_path += ".lock";
  return lock_path;
}

// The file's folder, made owner-only when it is missing.
Done make_folder(const fs::path& path) {
  std::error_code error;
  const fs::path folder = path.parent_path();
  if (fs::is_directory(folder, error))
    return {};
  fs::create_directories(folder, error);
  if (error)
    return fail(cannot_write(path, text::error_words(error)));
  fs::permissions(folder, fs::perms::owner_all, error);
  return {};
}

// With the lock held: `content`, the file as it was read under that lock, and one line
// after it, written beside the file and moved into its place.
Done write_with_line(const fs::path& path, std::string content, const std::string& line) {
  if (!content.empty() && content.back() != '\n')
    content += '\n';
  content += line;

  // The other lines are kept byte for byte (the library's parser keeps lines it does not
  // understand, but would not write them back as they were), and the new file replaces
  // the old one whole, so that a failure never leaves a half-written file behind.
  fs::path temporary = path;
  temporary += ".new-" + random_suffix();
  if (auto done = write_new_file(temporary, content); !done) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return fail(cannot_write(path, "cannot write " + path_text(temporary) + ": " + done.error()));
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return fail(cannot_write(path, text::error_words(error)));
  }
  sync_folder(path.parent_path());
  return {};
}

}  // namespace

Done append_known_host_line(const fs::path& path, const std::string& line) {
  if (auto done = make_folder(path); !done)
    return done;
  const fs::path lock_path = lock_path_of(path);
  FileLock lock(lock_path);
  if (lock.failure())
    return fail(cannot_write(path, *lock.failure()));
  // Read again under the lock: another program may have added its own lines since.
  std::string content;
  if (auto done = read_bytes(path, content); !done)
    return fail(cannot_write(path, done.error()));
  return write_with_line(path, std::move(content), line);
}

std::string fingerprint_text(const unsigned char* sha256) {
  return "SHA256:" + base64_unpadded(sha256, 32);
}

std::optional<fs::path> known_hosts_path() {
#ifdef _WIN32
  const wchar_t* appdata = _wgetenv(L"APPDATA");
  if (appdata == nullptr || *appdata == L'\0')
    return std::nullopt;
  return fs::path(appdata) / "kelti-tool" / "known_hosts";
#else
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // Relative values are to be ignored, as the XDG rules say.
  if (config != nullptr && *config != '\0' && fs::path(config).is_absolute()) {
    return fs::path(config) / "kelti-tool" / "known_hosts";
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0')
    return std::nullopt;
  return fs::path(home) / ".config" / "kelti-tool" / "known_hosts";
#endif
}

Done check_host_key(Session& session, const std::optional<std::string>& trust) {
  LIBSSH2_SESSION* raw = session.get();
  std::size_t key_length = 0;
  int key_type = LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
  const char* key = libssh2_session_hostkey(raw, &key_length, &key_type);
  const char* digest = libssh2_hostkey_hash(raw, LIBSSH2_HOSTKEY_HASH_SHA256);
  if (key == nullptr || digest == nullptr) {
    return fail(library_error_text(raw, LIBSSH2_ERROR_HOSTKEY_INIT));
  }
  const std::string fingerprint = fingerprint_text(reinterpret_cast<const unsigned char*>(digest));

  const auto path = known_hosts_path();
  if (!path)
    return fail("Cannot find the user's configuration folder for known hosts");

  KnownHosts hosts(raw);
  if (hosts.get() == nullptr)
    return fail(library_error_text(raw, libssh2_session_last_errno(raw)));

  // Read under the lock that writers hold: on Windows a file that is open for reading cannot
  // be replaced, and another program's rewrite would fail. Without the folder there is no
  // file, and nothing to lock yet.
  const fs::path lock_path = lock_path_of(*path);
  std::optional<FileLock> lock;
  std::string content;
  std::error_code error;
  if (fs::is_directory(path->parent_path(), error)) {
    lock.emplace(lock_path);
    if (lock->failure())
      return fail(cannot_read(*path, *lock->failure()));
    const auto status = fs::status(*path, error);
    if (error && status.type() != fs::file_type::not_found)
      return fail(cannot_read(*path, text::error_words(error)));
    // A folder in its place would read as an empty file and trust nothing, silently.
    if (status.type() != fs::file_type::not_found && status.type() != fs::file_type::regular)
      return fail(cannot_read(*path, "not a regular file"));
    if (auto done = read_bytes(*path, content); !done)
      return fail(cannot_read(*path, done.error()));
    if (auto done = read_known_hosts(raw, hosts.get(), content); !done)
      return fail(cannot_read(*path, done.error()));
  }

  const std::string name = entry_name(session.peer());
  const int type_mask =
      LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | known_host_key_bits(key_type);
  // Port -1: the name already carries the port, and no other name is to be tried.
  int verdict =
      libssh2_knownhost_checkp(hosts.get(), name.c_str(), -1, key, key_length, type_mask, nullptr);
  if (verdict == LIBSSH2_KNOWNHOST_CHECK_MATCH)
    return {};
  if (verdict == LIBSSH2_KNOWNHOST_CHECK_FAILURE) {
    return fail(library_error_text(raw, libssh2_session_last_errno(raw)));
  }

  // Not found, or only other keys for this name: several rovers answer at one address,
  // so a new key is added beside the others once the user has confirmed its fingerprint.
  // The user is told which it is: at an address that has shown other keys, this one may
  // be another rover, or someone in between who wants the password.
  if (!trust || *trust != fingerprint) {
    const bool changed = has_other_keys(hosts.get(), name, key, key_length);
    return fail(std::string(changed ? kChangedHostKeyText : kUnknownHostKeyText) + fingerprint);
  }
  libssh2_knownhost* entry = nullptr;
  int added = libssh2_knownhost_addc(hosts.get(), name.c_str(), nullptr, key, key_length, nullptr,
                                     0, type_mask, &entry);
  if (added != 0)
    return fail(cannot_write(*path, library_error_message(raw, added)));
  std::string line(16384, '\0');
  std::size_t length = 0;
  int formatted = libssh2_knownhost_writeline(hosts.get(), entry, line.data(), line.size(), &length,
                                              LIBSSH2_KNOWNHOST_FILE_OPENSSH);
  if (formatted != 0)
    return fail(cannot_write(*path, library_error_message(raw, formatted)));
  line.resize(length);

  if (!lock) {
    if (auto done = make_folder(*path); !done)
      return done;
    lock.emplace(lock_path);
    if (lock->failure())
      return fail(cannot_write(*path, *lock->failure()));
    if (auto done = read_bytes(*path, content); !done)
      return fail(cannot_write(*path, done.error()));
  }
  return write_with_line(*path, std::move(content), line);
}

}  // namespace kelti::ssh
