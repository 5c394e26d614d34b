// The known hosts reader: a file of ours that anyone with the user's rights may have edited,
// read line by line as the host key check reads it, then asked about a key.
#include <libssh2.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static LIBSSH2_SESSION* session = [] {
    libssh2_init(0);
    return libssh2_session_init();
  }();
  LIBSSH2_KNOWNHOSTS* hosts = libssh2_knownhost_init(session);
  if (hosts == nullptr)
    return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = text.substr(start, end - start + (end < text.size() ? 1 : 0));
    libssh2_knownhost_readline(hosts, line.c_str(), line.size(), LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    start = end + 1;
  }
  static const char key[] =
      "\x00\x00\x00\x0bssh-ed25519\x00\x00\x00\x20"
      "0123456789abcdef0123456789abcdef";
  libssh2_knownhost_checkp(
      hosts, "[127.0.0.1]:2222", -1, key, sizeof key - 1,
      LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | LIBSSH2_KNOWNHOST_KEY_ED25519,
      nullptr);
  libssh2_knownhost_free(hosts);
  return 0;
}
