// The rover's SSH host key: made once, kept in a folder of the user's choice, so that a
// console that trusted it once keeps trusting it.
#pragma once

#include <string>

namespace kelti::sim {

struct HostKey {
  std::string path;
  std::string fingerprint;  // SHA256:<base64>, as clients show it
};

// Loads <directory>/ssh_host_ed25519_key, or makes the folder (0700) and a new ed25519 key
// there (0600) when there is none. Throws std::runtime_error with the reason on failure.
HostKey load_or_create_host_key(const std::string& directory);

// A new ed25519 key for this start only, <directory>/ssh_host_ed25519_key.this-start, in
// place of the one an earlier start made there; the kept key is left as it is.
HostKey create_throwaway_host_key(const std::string& directory);

}  // namespace kelti::sim
