// The host keys the user has trusted for one address, read from the known hosts file for the
// support file: what a support person compares with the key the rover shows.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kelti::ssh {

struct TrustedKey {
  std::string type;         // "ssh-ed25519"
  std::string fingerprint;  // "SHA256:..."
};

// The keys of the file's lines whose names include `host` at `port` (OpenSSH's "[host]:port",
// or the bare host for port 22). A file that does not exist holds none. Fails with why the
// file cannot be read.
Result<std::vector<TrustedKey>> trusted_keys(const std::filesystem::path& file,
                                             std::string_view host, std::uint16_t port);

// The SHA-256 digest of `bytes`.
std::array<unsigned char, 32> sha256(std::string_view bytes);

}  // namespace kelti::ssh
