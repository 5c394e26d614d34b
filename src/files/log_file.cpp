#include "files/log_file.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "files/private_file.hpp"
#include "text/system_text.hpp"

namespace kelti::files {

namespace {

#ifdef _WIN32
const HANDLE kNoFile = INVALID_HANDLE_VALUE;

std::string last_error_words() {
  return text::system_error_words(static_cast<int>(::GetLastError()));
}
#else
constexpr int kNoFile = -1;
#endif

}  // namespace

Result<AppendFile> AppendFile::open(const std::filesystem::path& path) {
#ifdef _WIN32
  // FILE_APPEND_DATA alone: every write goes to the end, as O_APPEND does. The folder the
  // log lives in is the user's own; the file inherits its rights.
  HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return fail("cannot open " + path_text(path) + ": " + last_error_words());
  LARGE_INTEGER size{};
  ::GetFileSizeEx(file, &size);
  return AppendFile(file, static_cast<std::uintmax_t>(size.QuadPart));
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return fail("cannot open " + path_text(path) + ": " + text::system_error_words(errno));
  struct stat status {};
  ::fstat(fd, &status);
  return AppendFile(fd, static_cast<std::uintmax_t>(status.st_size));
#endif
}

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(other.handle_), size_(other.size_) {
  other.handle_ = kNoFile;
}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    size_ = other.size_;
    other.handle_ = kNoFile;
  }
  return *this;
}

AppendFile::~AppendFile() {
  close();
}

void AppendFile::close() {
  if (handle_ == kNoFile)
    return;
#ifdef _WIN32
  ::CloseHandle(handle_);
#else
  ::close(handle_);
#endif
  handle_ = kNoFile;
}

Done AppendFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
#ifdef _WIN32
    DWORD written = 0;
    const DWORD chunk = bytes.size() > (1U << 30) ? (1U << 30) : static_cast<DWORD>(bytes.size());
    if (!::WriteFile(handle_, bytes.data(), chunk, &written, nullptr))
      return fail(last_error_words());
#else
    const ssize_t written = ::write(handle_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return fail(text::system_error_words(errno));
    }
#endif
    bytes.remove_prefix(static_cast<std::size_t>(written));
    size_ += static_cast<std::uintmax_t>(written);
  }
  return {};
}

}  // namespace kelti::files
