// The user's own files are made owner-only, on every system, or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#endif

#include "files/private_file.hpp"
#include "support/test_platform.hpp"

namespace kelti::testing {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
std::string sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text))
    return "?";
  std::string narrow;
  for (const wchar_t* c = text; *c != 0; ++c)
    narrow += static_cast<char>(*c);
  LocalFree(text);
  return narrow;
}

bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Whom the file's access list grants anything, as SID texts; "everyone" when it has none
// at all (a null list grants everything to everyone).
std::vector<std::string> granted(const fs::path& path) {
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS) {
    ADD_FAILURE() << "cannot read the security of " << path.string();
    return {};
  }
  std::vector<std::string> whom;
  if (list == nullptr)
    whom.push_back("everyone");
  for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
    void* entry = nullptr;
    if (GetAce(list, i, &entry) &&
        static_cast<ACE_HEADER*>(entry)->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      whom.push_back(sid_text(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart));
    }
  }
  LocalFree(descriptor);
  return whom;
}

std::string current_user() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  return sid_text(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
}

// Only the current user is granted anything. Wine keeps no security descriptor of a file
// once it is closed: it shows the file's mode, as an entry for the user beside one for
// SYSTEM, and an entry for Everyone when others may read it.
void expect_owner_only(const fs::path& path, bool) {
  SCOPED_TRACE(path.string());
  const std::string user = current_user();
  const auto whom = granted(path);
  EXPECT_NE(std::find(whom.begin(), whom.end(), user), whom.end()) << "the user has no entry";
  for (const auto& sid : whom) {
    if (sid == user || (under_wine() && sid == "S-1-5-18"))
      continue;
    ADD_FAILURE() << "granted to " << sid;
  }
}
#else
void expect_owner_only(const fs::path& path, bool is_folder) {
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0) << path;
  EXPECT_EQ(status.st_mode & 0777, is_folder ? 0700u : 0600u) << path;
}
#endif

class PrivateFiles : public ::testing::Test {
 protected:
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  const fs::path root = make_temporary_folder("kelti-files-");
};

// Each folder it makes, the new file that replaces the old and the lock file: each is the
// user's alone, whatever the folder above grants.
TEST_F(PrivateFiles, WhatIsMadeIsOwnerOnly) {
  const fs::path folder = root / "made" / "kelti-tool";
  ASSERT_TRUE(files::make_private_folder(folder));
  expect_owner_only(root / "made", true);
  expect_owner_only(folder, true);
  // There already: taken as it is.
  EXPECT_TRUE(files::make_private_folder(folder));

  const fs::path file = folder / "known_hosts";
  ASSERT_TRUE(files::replace_file(file, "first\n"));
  ASSERT_TRUE(files::replace_file(file, "second\n"));
  expect_owner_only(file, false);
  EXPECT_EQ(files::read_file(file).value(), "second\n");

  const fs::path lock_path = folder / "known_hosts.lock";
  {
    auto lock = files::FileLock::acquire(lock_path, std::chrono::seconds(5));
    ASSERT_TRUE(lock) << lock.error();
  }
  expect_owner_only(lock_path, false);
}

// Only the new files that replace_file leaves are leftovers: a name of that shape beside the
// file, never a folder, another file's or a lookalike.
TEST_F(PrivateFiles, LeftoversOfAReplacementAreRemovedAndNothingElse) {
  const fs::path file = root / "known_hosts";
  ASSERT_TRUE(files::replace_file(file, "kept\n"));
  const std::vector<std::string> leftovers = {"known_hosts.new-0123456789abcdef",
                                              "known_hosts.new-fedcba9876543210"};
  const std::vector<std::string> others = {
      "known_hosts.new-0123456789abcdeg",   // not hex
      "known_hosts.new-0123456789abcde",    // too short
      "known_hosts.new-0123456789abcdef0",  // too long
      "other.new-0123456789abcdef",         // another file's
      "known_hosts.lock",
  };
  for (const auto& name : leftovers)
    ASSERT_TRUE(files::replace_file(root / name, "half"));
  for (const auto& name : others)
    ASSERT_TRUE(files::replace_file(root / name, "other"));
  fs::create_directory(root / "known_hosts.new-00000000000000aa");

  files::remove_replacement_leftovers(file);
  for (const auto& name : leftovers)
    EXPECT_FALSE(fs::exists(root / name)) << name;
  for (const auto& name : others)
    EXPECT_TRUE(fs::exists(root / name)) << name;
  EXPECT_TRUE(fs::is_directory(root / "known_hosts.new-00000000000000aa"));
  EXPECT_EQ(files::read_file(file).value(), "kept\n");
}

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
// From here on, every change of a file's mode by this process fails with EPERM, as on a
// file system that keeps no modes (a FAT stick, a share mounted without them).
bool refuse_mode_changes() {
#if defined(__x86_64__)
  constexpr unsigned kArchitecture = AUDIT_ARCH_X86_64;
#else
  constexpr unsigned kArchitecture = AUDIT_ARCH_AARCH64;
#endif
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  const std::vector<long> refused = {
#ifdef __NR_chmod
      __NR_chmod,
#endif
#ifdef __NR_fchmodat2
      __NR_fchmodat2,
#endif
      __NR_fchmod,
      __NR_fchmodat,
  };
  for (const long call : refused) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A folder whose mode cannot be set is not taken as owner-only: the call fails with why, and
// leaves no folder behind for the next call to take as it is.
TEST_F(PrivateFiles, AFolderWhoseModeCannotBeSetIsRefusedAndRemoved) {
  const fs::path folder = root / "made" / "kelti-tool";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!refuse_mode_changes())
      _exit(3);
    const auto made = files::make_private_folder(folder);
    if (made)
      _exit(1);
    std::fprintf(stderr, "%s\n", made.error().c_str());
    const bool said_why = made.error() == "cannot make " + files::path_text(root / "made") +
                                              " owner-only: Operation not permitted";
    _exit(said_why ? (fs::exists(root / "made") ? 4 : 0) : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const char* outcomes[] = {"", "it succeeded", "it failed with another text",
                            "the mode filter could not be set", "it left its folder behind"};
  EXPECT_EQ(WEXITSTATUS(status), 0) << outcomes[WEXITSTATUS(status) % 5];
}
#endif

}  // namespace
}  // namespace kelti::testing
