#include "host_key.hpp"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "log.hpp"

namespace kelti::sim {
namespace {

struct KeyFree {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using KeyOwner = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyFree>;

std::string fingerprint_of(ssh_key key) {
  ssh_key public_key = nullptr;
  if (ssh_pki_export_privkey_to_pubkey(key, &public_key) != SSH_OK) {
    throw std::runtime_error("cannot read the host key's public half");
  }
  KeyOwner public_owner(public_key);
  unsigned char* hash = nullptr;
  size_t length = 0;
  if (ssh_get_publickey_hash(public_key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != 0) {
    throw std::runtime_error("cannot hash the host key");
  }
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
  ssh_clean_pubkey_hash(&hash);
  if (text == nullptr)
    throw std::runtime_error("cannot format the host key fingerprint");
  std::string fingerprint = text;
  ssh_string_free_char(text);
  return fingerprint;
}

void make_directory(const std::string& directory) {
  if (mkdir(directory.c_str(), 0700) == 0 || errno == EEXIST)
    return;
  throw std::runtime_error("cannot make the folder " + directory + ": " + std::strerror(errno));
}

// A new ed25519 key at `path`, which must not exist yet.
HostKey create_host_key(const std::string& path) {
  ssh_key key = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) {
    throw std::runtime_error("cannot generate an ed25519 host key");
  }
  KeyOwner owner(key);
  char* text = nullptr;
  if (ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) != SSH_OK) {
    throw std::runtime_error("cannot encode the host key");
  }
  std::string encoded = text;
  ssh_string_free_char(text);
  // Created with its final mode, so the key is never readable by others, not even briefly.
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (file < 0)
    throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  bool written =
      write(file, encoded.data(), encoded.size()) == static_cast<ssize_t>(encoded.size());
  written = close(file) == 0 && written;
  if (!written) {
    unlink(path.c_str());
    throw std::runtime_error("cannot write " + path);
  }
  log("made a new host key ", path);
  return {path, fingerprint_of(key)};
}

}  // namespace

HostKey load_or_create_host_key(const std::string& directory) {
  make_directory(directory);
  const std::string path = directory + "/ssh_host_ed25519_key";
  ssh_key key = nullptr;
  if (access(path.c_str(), F_OK) == 0) {
    if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
      throw std::runtime_error("cannot read the host key " + path);
    }
    KeyOwner owner(key);
    return {path, fingerprint_of(key)};
  }
  return create_host_key(path);
}

HostKey create_throwaway_host_key(const std::string& directory) {
  make_directory(directory);
  const std::string path = directory + "/ssh_host_ed25519_key.this-start";
  if (unlink(path.c_str()) != 0 && errno != ENOENT)
    throw std::runtime_error("cannot remove " + path + ": " + std::strerror(errno));
  return create_host_key(path);
}

}  // namespace kelti::sim
