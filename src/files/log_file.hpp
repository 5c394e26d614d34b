// A file that lines are added to, owner-only, opened by its wide name on Windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace kelti::files {

class AppendFile {
 public:
  // Opens the file for adding at its end, created owner-only when missing, never through a
  // link someone put in its place. Fails with "cannot open <path>: <why>".
  static Result<AppendFile> open(const std::filesystem::path& path);

  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Writes `bytes` whole at the end. Fails with the system's words.
  Done append(std::string_view bytes);
  // The file's size when it was opened plus what was added since.
  std::uintmax_t size() const { return size_; }

 private:
#ifdef _WIN32
  using Handle = void*;
#else
  using Handle = int;
#endif
  AppendFile(Handle handle, std::uintmax_t size) : handle_(handle), size_(size) {}
  void close();

  Handle handle_;
  std::uintmax_t size_;
};

}  // namespace kelti::files
