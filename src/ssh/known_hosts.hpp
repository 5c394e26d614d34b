// Host keys trusted by the user, in an OpenSSH-format known_hosts file of our own.
//
// The rover's Wi-Fi is open to whoever stands near it; without this check anyone there
// could pose as the rover and collect the password.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "ssh/session.hpp"

namespace kelti::ssh {

// The rejections of a key that is not trusted, each followed by its fingerprint: for an
// address with no trusted key, and for one where other keys are trusted (another rover at
// that address, or someone in between).
inline constexpr std::string_view kUnknownHostKeyText = "Unknown host key ";
inline constexpr std::string_view kChangedHostKeyText = "Changed host key ";

// Why a known hosts file that is a symbolic link is refused, after "Cannot read the known
// hosts file <path>: " (or "Cannot write ...").
inline constexpr std::string_view kSymbolicLinkText =
    "it is a symbolic link, which is not followed: put the file itself in its place";

// "SHA256:" and the unpadded base64 of a SHA-256 digest (32 bytes), as OpenSSH shows it.
std::string fingerprint_text(const unsigned char* sha256);

// kelti-tool/known_hosts under the user's configuration folder: $XDG_CONFIG_HOME (else
// ~/.config), or %APPDATA% on Windows. Nothing when neither can be found.
std::optional<std::filesystem::path> known_hosts_path();

// Adds one line to the file (created owner-only with its folder when missing), keeping
// every other line, among them those another program added a moment ago: the file is locked
// while it is read and rewritten. A lock that another program holds for more than a few
// seconds is given up on. Fails with why it could not be written.
Done append_known_host_line(const std::filesystem::path& path, const std::string& line);

// Whether the key that the server presented in this session's handshake is trusted for
// the session's address and port. An untrusted key is trusted from now on (written to the
// file) when `trust` equals its fingerprint. The file is read under the same lock as the
// writers'. Succeeds when the connection may go on, else fails with the rejection text:
// "Unknown host key SHA256:...", "Changed host key SHA256:..." or why the file cannot be
// used.
Done check_host_key(Session& session, const std::optional<std::string>& trust);

// What check_host_key would find, told without changing anything: the key presented in the
// handshake is trusted for the session's address and port (Known), no key is trusted there
// yet (New), or only other keys are (Changed). Nothing is written. Fails with why the file
// cannot be used, as check_host_key does.
enum class HostKeyTrust { Known, New, Changed };
struct HostKeyStatus {
  HostKeyTrust trust;
  std::string fingerprint;  // "SHA256:..."
};
Result<HostKeyStatus> host_key_status(Session& session);

}  // namespace kelti::ssh
