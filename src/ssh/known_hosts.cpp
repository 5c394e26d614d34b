#include "ssh/known_hosts.hpp"

#include <libssh2.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "files/private_file.hpp"
#include "ssh/library.hpp"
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

using files::path_text;

std::string cannot_read(const fs::path& path, const std::string& reason) {
  return "Cannot read the known hosts file " + path_text(path) + ": " + reason;
}

std::string cannot_write(const fs::path& path, const std::string& reason) {
  return "Cannot write the known hosts file " + path_text(path) + ": " + reason;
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

// How long a reader or writer waits for another program's hold on the file. A rewrite takes
// milliseconds; a hold of seconds is a program that hangs, and ssh_connect waits here on the
// bridge's serial lane, with every call queued behind it.
constexpr std::chrono::seconds kLockWait{5};

// The lock that readers and writers of the file hold, on a file of its own beside it: the
// file itself is replaced by each rewrite, so a lock on it would guard a file that is no
// longer there.
Result<files::FileLock> lock_file(const fs::path& path) {
  fs::path lock_path = path;
  lock_path += ".lock";
  return files::FileLock::acquire(lock_path, kLockWait);
}

// The file's folder, made owner-only when it is missing.
Done make_folder(const fs::path& path) {
  if (auto made = files::make_private_folder(path.parent_path()); !made)
    return fail(cannot_write(path, made.error()));
  return {};
}

// With the lock held: the file's content, empty when there is no file. A symbolic link in
// the file's place is refused, not followed and not replaced. The file decides which server
// is given the password, and each trust rewrites it whole through a new file moved into its
// place: following the link would make that new file beside whatever file the link names,
// in a folder that nobody keeps owner-only (and, for a program run as an administrator,
// could replace any file on the system), while moving the new file over the link would
// silently cut the link and leave the file it names stale. Refused, the link loses nothing
// and the text says what to do.
Result<std::string> read_under_lock(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found)
    return std::string();
  if (error)
    return fail(text::error_words(error));
  if (status.type() == fs::file_type::symlink)
    return fail(std::string(kSymbolicLinkText));
  // A folder in its place would read as an empty file and trust nothing, silently.
  if (status.type() != fs::file_type::regular)
    return fail("not a regular file");
  return files::read_file(path);
}

// With the lock held: `content`, the file as it was read under that lock, and one line
// after it. The other lines are kept byte for byte (the library's parser keeps lines it does
// not understand, but would not write them back as they were), and the file is replaced
// whole, so that a failure never leaves a half-written file behind.
Done write_with_line(const fs::path& path, std::string content, const std::string& line) {
  if (!content.empty() && content.back() != '\n')
    content += '\n';
  content += line;
  // New files that a writer left when it ended before its move: the lock keeps every other
  // writer out, so none of them is a new file still to be moved.
  files::remove_replacement_leftovers(path);
  if (auto replaced = files::replace_file(path, content); !replaced)
    return fail(cannot_write(path, replaced.error()));
  return {};
}

}  // namespace

Done append_known_host_line(const fs::path& path, const std::string& line) {
  if (auto done = make_folder(path); !done)
    return done;
  auto lock = lock_file(path);
  if (!lock)
    return fail(cannot_write(path, lock.error()));
  // Read again under the lock: another program may have added its own lines since.
  auto content = read_under_lock(path);
  if (!content)
    return fail(cannot_write(path, content.error()));
  return write_with_line(path, std::move(content).value(), line);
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

namespace {

// The key that the server presented in the handshake, and what the known hosts file says of
// it for the session's address and port. The file is read under the writers' lock, which
// the lookup holds until it is released: a key added to it is written under that same hold.
struct Lookup {
  explicit Lookup(LIBSSH2_SESSION* session) : hosts(session) {}

  KnownHosts hosts;
  std::filesystem::path path;
  const char* key = nullptr;
  std::size_t key_length = 0;
  int type_mask = 0;
  std::string fingerprint;
  std::string name;
  std::optional<files::FileLock> lock;
  std::string content;  // the file as it was read
  int verdict = LIBSSH2_KNOWNHOST_CHECK_FAILURE;
};

Done look_up(Session& session, Lookup& lookup) {
  LIBSSH2_SESSION* raw = session.native();
  int key_type = LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
  lookup.key = libssh2_session_hostkey(raw, &lookup.key_length, &key_type);
  const char* digest = libssh2_hostkey_hash(raw, LIBSSH2_HOSTKEY_HASH_SHA256);
  if (lookup.key == nullptr || digest == nullptr) {
    return fail(library_error_text(raw, LIBSSH2_ERROR_HOSTKEY_INIT));
  }
  lookup.fingerprint = fingerprint_text(reinterpret_cast<const unsigned char*>(digest));

  const auto path = known_hosts_path();
  if (!path)
    return fail("Cannot find the user's configuration folder for known hosts");
  lookup.path = *path;

  if (lookup.hosts.get() == nullptr)
    return fail(library_error_text(raw, libssh2_session_last_errno(raw)));

  // Read under the lock that writers hold: on Windows a file that is open for reading cannot
  // be replaced, and another program's rewrite would fail. Without the folder there is no
  // file, and nothing to lock yet.
  std::error_code error;
  if (fs::is_directory(path->parent_path(), error)) {
    auto locked = lock_file(*path);
    if (!locked)
      return fail(cannot_read(*path, locked.error()));
    lookup.lock.emplace(std::move(locked).value());
    auto read = read_under_lock(*path);
    if (!read)
      return fail(cannot_read(*path, read.error()));
    lookup.content = std::move(read).value();
    if (auto done = read_known_hosts(raw, lookup.hosts.get(), lookup.content); !done)
      return fail(cannot_read(*path, done.error()));
  }

  lookup.name = entry_name(session.peer());
  lookup.type_mask =
      LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | known_host_key_bits(key_type);
  // Port -1: the name already carries the port, and no other name is to be tried.
  lookup.verdict = libssh2_knownhost_checkp(lookup.hosts.get(), lookup.name.c_str(), -1, lookup.key,
                                            lookup.key_length, lookup.type_mask, nullptr);
  if (lookup.verdict == LIBSSH2_KNOWNHOST_CHECK_FAILURE)
    return fail(library_error_text(raw, libssh2_session_last_errno(raw)));
  return {};
}

// Not found, or only other keys for this name: several rovers answer at one address, so a
// new key is trusted beside the others once the user has confirmed its fingerprint. Which
// of the two it is tells the user whether this address has shown other keys: then this one
// may be another rover, or someone in between who wants the password.
bool is_changed(const Lookup& lookup) {
  return has_other_keys(lookup.hosts.get(), lookup.name, lookup.key, lookup.key_length);
}

}  // namespace

Done check_host_key(Session& session, const std::optional<std::string>& trust) {
  LIBSSH2_SESSION* raw = session.native();
  Lookup lookup(raw);
  if (auto done = look_up(session, lookup); !done)
    return done;
  if (lookup.verdict == LIBSSH2_KNOWNHOST_CHECK_MATCH)
    return {};
  if (!trust || *trust != lookup.fingerprint) {
    return fail(std::string(is_changed(lookup) ? kChangedHostKeyText : kUnknownHostKeyText) +
                lookup.fingerprint);
  }
  libssh2_knownhost* entry = nullptr;
  int added = libssh2_knownhost_addc(lookup.hosts.get(), lookup.name.c_str(), nullptr, lookup.key,
                                     lookup.key_length, nullptr, 0, lookup.type_mask, &entry);
  if (added != 0)
    return fail(cannot_write(lookup.path, library_error_message(raw, added)));
  std::string line(16384, '\0');
  std::size_t length = 0;
  int formatted = libssh2_knownhost_writeline(lookup.hosts.get(), entry, line.data(), line.size(),
                                              &length, LIBSSH2_KNOWNHOST_FILE_OPENSSH);
  if (formatted != 0)
    return fail(cannot_write(lookup.path, library_error_message(raw, formatted)));
  line.resize(length);

  // Without the folder nothing was read or locked: the line is added as any writer adds one.
  if (!lookup.lock)
    return append_known_host_line(lookup.path, line);
  return write_with_line(lookup.path, std::move(lookup.content), line);
}

Result<HostKeyStatus> host_key_status(Session& session) {
  Lookup lookup(session.native());
  if (auto done = look_up(session, lookup); !done)
    return done.failure();
  HostKeyTrust trust = HostKeyTrust::Known;
  if (lookup.verdict != LIBSSH2_KNOWNHOST_CHECK_MATCH)
    trust = is_changed(lookup) ? HostKeyTrust::Changed : HostKeyTrust::New;
  return HostKeyStatus{trust, lookup.fingerprint};
}

}  // namespace kelti::ssh
