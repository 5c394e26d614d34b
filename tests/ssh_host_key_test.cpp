// Host keys: nothing is sent to a server whose key the user has not trusted, and trust is
// given only to the key the server really presents.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include "ssh/known_hosts.hpp"
#include "support/ssh_fixture.hpp"
#include "support/test_platform.hpp"

namespace kelti::testing {
namespace {

namespace fs = std::filesystem;

const json kNoTrust = {{"trust_host_key", nullptr}};

std::string read_file(const fs::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST_F(SshTest, FirstContactIsRejectedWithTheFingerprintBeforeAnyPassword) {
  EXPECT_EQ(connect(kNoTrust), err("Unknown host key " + server->fingerprint()));
  // The server saw the connection and the key exchange, but no password.
  EXPECT_NE(server->log().find("Connection from 127.0.0.1"), std::string::npos);
  EXPECT_EQ(authentication_attempts(1), 0) << server->log();
  EXPECT_FALSE(fs::exists(known_hosts_file()));
  EXPECT_EQ(run("true"), err("SSH session not initialized"));
}

TEST_F(SshTest, TrustingTheRightFingerprintConnectsAndRemembersTheKey) {
  // The loopback name is taken as 127.0.0.1, and the key is stored under that address.
  EXPECT_EQ(connect({{"ip", "localhost"}}), ok("SSH Connected"));
  const std::string name = "[127.0.0.1]:" + std::to_string(server->port());
  EXPECT_EQ(read_file(known_hosts_file()), name + " " + server->public_key() + "\n");
#ifndef _WIN32
  // %APPDATA% is the user's own on Windows; elsewhere the mode keeps others out.
  struct stat status {};
  ASSERT_EQ(stat(known_hosts_file().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(known_hosts_file().parent_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0077, 0u);
#endif

  EXPECT_EQ(invoke("disconnect_ssh"), ok("SSH session disconnected"));
  EXPECT_EQ(connect(kNoTrust), ok("SSH Connected"));
}

// A technician named José: the configuration folder below a user folder whose name is not
// ASCII. The trusted key must be found again on the next connect.
TEST_F(SshTest, TrustIsKeptInAUserFolderWithANonAsciiName) {
  const fs::path folder = config_folder / fs::path(u8"Jos\u00e9") / "AppData" / "Roaming";
  fs::create_directories(folder);
#ifdef _WIN32
  ASSERT_EQ(_wputenv_s(L"APPDATA", folder.c_str()), 0);
#else
  ASSERT_EQ(setenv("XDG_CONFIG_HOME", folder.c_str(), 1), 0);
#endif
  EXPECT_EQ(connect(kNoTrust), err("Unknown host key " + server->fingerprint()));
  EXPECT_EQ(connect(), ok("SSH Connected"));
  EXPECT_EQ(invoke("disconnect_ssh"), ok("SSH session disconnected"));
  EXPECT_EQ(connect(kNoTrust), ok("SSH Connected")) << "the trusted key was not read back";
  EXPECT_EQ(read_file(folder / "kelti-tool" / "known_hosts"),
            "[127.0.0.1]:" + std::to_string(server->port()) + " " + server->public_key() + "\n");

  // A file that cannot be read is named in UTF-8, whatever the system's code page.
  EXPECT_EQ(invoke("disconnect_ssh"), ok("SSH session disconnected"));
  std::ofstream(folder / "kelti-tool" / "known_hosts", std::ios::app) << "127.0.0.1\n";
  const fs::path shown = folder / "kelti-tool" / "known_hosts";
  const std::u8string name = shown.u8string();
  EXPECT_EQ(connect(kNoTrust),
            err("Cannot read the known hosts file " + std::string(name.begin(), name.end()) +
                ": line 2: Failed to parse known_hosts line"));
}

TEST_F(SshTest, TrustInAnyOtherTextIsRejectedAsUnknown) {
  const std::string fingerprint = server->fingerprint();
  std::string lower = fingerprint;
  for (auto& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string others[] = {
      "SHA256:" + std::string(43, 'A'),
      fingerprint.substr(std::string("SHA256:").size()),
      lower,
      fingerprint + " ",
      "",
  };
  for (const auto& other : others) {
    SCOPED_TRACE(other);
    EXPECT_EQ(connect({{"trust_host_key", other}}), err("Unknown host key " + fingerprint));
  }
  EXPECT_EQ(authentication_attempts(std::size(others)), 0);
  EXPECT_FALSE(fs::exists(known_hosts_file()));
}

TEST_F(SshTest, SecondKeyAtTheSameAddressIsRejectedUntilTrustedThenBothAre) {
  const std::string first = server->fingerprint();
  EXPECT_EQ(connect(), ok("SSH Connected"));
  EXPECT_EQ(invoke("disconnect_ssh"), ok("SSH session disconnected"));

  // Another rover at the same address and port.
  server->stop();
  server->replace_host_key();
  server->start();
  const std::string second = server->fingerprint();
  ASSERT_NE(first, second);
  // Told apart from a first contact: this address has shown another key before.
  EXPECT_EQ(connect(kNoTrust), err("Changed host key " + second));
  EXPECT_EQ(connect({{"trust_host_key", first}}), err("Changed host key " + second));
  EXPECT_EQ(authentication_attempts(2), 1) << "only the first connect sent a password";

  EXPECT_EQ(connect(), ok("SSH Connected"));
  EXPECT_EQ(invoke("disconnect_ssh"), ok("SSH session disconnected"));
  // The first key's entry comes first in the file and does not match; the second does.
  EXPECT_EQ(connect(kNoTrust), ok("SSH Connected"));
  std::istringstream lines(read_file(known_hosts_file()));
  int entries = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.rfind("[127.0.0.1]:" + std::to_string(server->port()) + " ", 0), 0u) << line;
    ++entries;
  }
  EXPECT_EQ(entries, 2);
}

TEST_F(SshTest, KeyTrustedForAnotherPortIsNotTrustedForThisOneAndOtherLinesAreKept) {
  fs::create_directories(known_hosts_file().parent_path());
  // Lines of the user's own, one of them of a kind the library does not know.
  const std::string lines = "# rovers seen in the yard\n127.0.0.1 " + server->public_key() +
                            "\n[127.0.0.1]:1 " + server->public_key() +
                            "\n@revoked 192.0.2.1 ssh-ed25519 AAAA\n";
  std::ofstream(known_hosts_file()) << lines;
  EXPECT_EQ(connect(kNoTrust), err("Unknown host key " + server->fingerprint()));
  EXPECT_EQ(connect(), ok("SSH Connected"));
  EXPECT_EQ(read_file(known_hosts_file()), lines + "[127.0.0.1]:" + std::to_string(server->port()) +
                                               " " + server->public_key() + "\n");
}

TEST_F(SshTest, AKeyOfAnotherTypeTrustedForThisAddressMakesThisKeyAChangedOne) {
  fs::create_directories(known_hosts_file().parent_path());
  const std::string name = "[127.0.0.1]:" + std::to_string(server->port());
  const std::string other_type = name + " ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAAAgQC7kelti\n";
  std::ofstream(known_hosts_file()) << other_type;
  EXPECT_EQ(connect(kNoTrust), err("Changed host key " + server->fingerprint()));
  EXPECT_EQ(connect(), ok("SSH Connected"));
  EXPECT_EQ(read_file(known_hosts_file()), other_type + name + " " + server->public_key() + "\n");
}

TEST_F(SshTest, UnusableKnownHostsFileIsReportedAndLeftAlone) {
  const struct {
    const char* name;
    void (*make)(const fs::path&);
  } cases[] = {
      {"a line without a key",
       [](const fs::path& file) { std::ofstream(file) << "# trusted rovers\n127.0.0.1\n"; }},
      {"a folder in its place", [](const fs::path& file) { fs::create_directory(file); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(known_hosts_file().parent_path());
    fs::create_directories(known_hosts_file().parent_path());
    c.make(known_hosts_file());
    const auto before =
        fs::is_regular_file(known_hosts_file()) ? read_file(known_hosts_file()) : "";
    // Even with the right fingerprint: the user's file is not to be overwritten.
    auto answer = connect();
    ASSERT_TRUE(answer.contains("err")) << answer;
    EXPECT_EQ(answer["err"].get<std::string>().rfind(
                  "Cannot read the known hosts file " + known_hosts_file().string() + ": ", 0),
              0u)
        << answer;
    if (fs::is_regular_file(known_hosts_file())) {
      EXPECT_EQ(read_file(known_hosts_file()), before);
    }
  }
  EXPECT_EQ(authentication_attempts(std::size(cases)), 0);
  EXPECT_EQ(run("true"), err("SSH session not initialized"));
}

#ifndef _WIN32
// A known hosts file that is a symbolic link is neither followed nor replaced: connects are
// refused with a text that says so, even where the file it names trusts the key, and a
// writer leaves the link and that file as they were.
TEST_F(SshTest, AKnownHostsFileThatIsASymbolicLinkIsRefusedAndLeftAsItIs) {
  const fs::path elsewhere = config_folder / "elsewhere" / "trusted";
  fs::create_directories(elsewhere.parent_path());
  const std::string trusted =
      "[127.0.0.1]:" + std::to_string(server->port()) + " " + server->public_key() + "\n";
  std::ofstream(elsewhere) << trusted;
  fs::create_directories(known_hosts_file().parent_path());
  fs::create_symlink(elsewhere, known_hosts_file());

  const std::string refused = known_hosts_file().string() + ": " + ssh::kSymbolicLinkText.data();
  EXPECT_EQ(connect(kNoTrust), err("Cannot read the known hosts file " + refused));
  EXPECT_EQ(connect(), err("Cannot read the known hosts file " + refused));
  const auto appended =
      ssh::append_known_host_line(known_hosts_file(), "[10.0.0.1]:1 ssh-ed25519 AAAA\n");
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error(), "Cannot write the known hosts file " + refused);

  EXPECT_TRUE(fs::is_symlink(known_hosts_file()));
  EXPECT_EQ(fs::read_symlink(known_hosts_file()), elsewhere);
  EXPECT_EQ(read_file(elsewhere), trusted);
  EXPECT_EQ(authentication_attempts(2), 0);
}
#endif

// The lock that writers of the known hosts file take, held as another program would hold it.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& path) {
#ifdef _WIN32
    handle_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED whole{};
    held_ = handle_ != INVALID_HANDLE_VALUE &&
            LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
#else
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    held_ = fd_ >= 0 && flock(fd_, LOCK_EX) == 0;
#endif
  }
  ~HeldLock() {
    release();
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool held() const {
    return held_;
  }
  void release() {
#ifdef _WIN32
    if (handle_ != INVALID_HANDLE_VALUE)
      CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
#else
    if (fd_ >= 0)
      close(fd_);
    fd_ = -1;
#endif
    held_ = false;
  }

 private:
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
  bool held_ = false;
};

// A program that holds the file's lock and does not let go (it hangs, say): reading and
// writing the file give up after a few seconds with a text that says why, and leave the
// file as it was; once the lock is free, trust works again.
TEST_F(SshTest, AKnownHostsLockThatIsNeverReleasedIsWaitedForAFewSecondsOnly) {
  EXPECT_EQ(connect(), ok("SSH Connected"));
  EXPECT_EQ(invoke("disconnect_ssh"), ok("SSH session disconnected"));
  const std::string before = read_file(known_hosts_file());
  fs::path lock_path = known_hosts_file();
  lock_path += ".lock";
  HeldLock other_program(lock_path);
  ASSERT_TRUE(other_program.held());
  const std::string held = lock_path.string() + " stayed locked by another program for 5 seconds";

  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(connect(kNoTrust),
            err("Cannot read the known hosts file " + known_hosts_file().string() + ": " + held));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::seconds(4));
  EXPECT_LT(waited, std::chrono::seconds(30)) << "the wait for the lock has no bound";
  const auto appended =
      ssh::append_known_host_line(known_hosts_file(), "[10.0.0.1]:1 ssh-ed25519 AAAA\n");
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error(),
            "Cannot write the known hosts file " + known_hosts_file().string() + ": " + held);
  EXPECT_EQ(read_file(known_hosts_file()), before);
  EXPECT_EQ(authentication_attempts(1), 1) << "a password went out while the file was unread";

  other_program.release();
  EXPECT_EQ(connect(kNoTrust), ok("SSH Connected"));
}

// A writer that ended between writing its new file and moving it into place left that file
// beside the known hosts file; the next writer, holding the lock, removes it.
TEST(KnownHostsFile, ANewFileLeftByAWriterThatEndedIsRemovedByTheNext) {
  const fs::path folder = make_temporary_folder("kelti-known-hosts-");
  const fs::path file = folder / "kelti-tool" / "known_hosts";
  ASSERT_TRUE(ssh::append_known_host_line(file, "[10.0.0.1]:1 ssh-ed25519 first\n"));
  std::ofstream(file.parent_path() / "known_hosts.new-0123456789abcdef")
      << "[10.0.0.1]:1 ssh-ed25519 first\n[10.0.0.1]:2 ssh-ed25519 half";

  ASSERT_TRUE(ssh::append_known_host_line(file, "[10.0.0.1]:3 ssh-ed25519 next\n"));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"known_hosts", "known_hosts.lock"}));
  EXPECT_EQ(read_file(file), "[10.0.0.1]:1 ssh-ed25519 first\n[10.0.0.1]:3 ssh-ed25519 next\n");
  fs::remove_all(folder);
}

#ifndef _WIN32
// Two programs that trust keys at the same moment: each rewrite is made under a lock from
// what is on disk then, so neither loses the other's lines.
TEST(KnownHostsFile, TwoProcessesAddingAtOnceLoseNoLine) {
  const fs::path folder = make_temporary_folder("kelti-known-hosts-");
  const fs::path file = folder / "kelti-tool" / "known_hosts";
  auto add_lines = [&](const std::string& who) {
    int failures = 0;
    for (int i = 0; i < 50; ++i) {
      if (!ssh::append_known_host_line(file, "[10.0.0.1]:" + std::to_string(i) + " " + who))
        ++failures;
    }
    return failures;
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0)
    _exit(add_lines("ssh-ed25519 second") == 0 ? 0 : 1);
  EXPECT_EQ(add_lines("ssh-ed25519 first"), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "a call in the other process failed";

  std::istringstream lines(read_file(file));
  std::set<std::string> seen;
  for (std::string line; std::getline(lines, line);)
    seen.insert(line);
  EXPECT_EQ(seen.size(), 100u);
  for (int i = 0; i < 50; ++i) {
    for (const char* who : {"first", "second"}) {
      EXPECT_TRUE(seen.count("[10.0.0.1]:" + std::to_string(i) + " ssh-ed25519 " + who))
          << who << i;
    }
  }
  // Nothing but the file and its lock is left in the folder.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"known_hosts", "known_hosts.lock"}));
  fs::remove_all(folder);
}
#endif

}  // namespace
}  // namespace kelti::testing
