// The diagnostic log: bounded in memory, one escaped line each, written to a file that is
// rotated by size, and read back by the page through read_diagnostic_log.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "commands/command_table.hpp"
#include "diagnostics/diagnostic_log.hpp"
#include "ssh/trusted_keys.hpp"
#include "support/test_platform.hpp"

namespace {

namespace fs = std::filesystem;
using kelti::diagnostics::DiagnosticLog;
using kelti::diagnostics::Level;
using kelti::diagnostics::LogLimits;

std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::uintmax_t folder_size(const fs::path& folder) {
  std::uintmax_t size = 0;
  for (const auto& entry : fs::directory_iterator(folder))
    size += entry.file_size();
  return size;
}

TEST(DiagnosticLog, HoldsTheNewestLinesInOrderAndReadsThemAfterASeq) {
  DiagnosticLog log(LogLimits{.lines_in_memory = 3});
  EXPECT_EQ(log.last(), 0U);
  EXPECT_TRUE(log.lines_after(0).empty());
  for (int i = 1; i <= 5; ++i)
    log.add(Level::Info, "page", "line " + std::to_string(i));
  EXPECT_EQ(log.last(), 5U);
  const auto held = log.lines_after(0);
  ASSERT_EQ(held.size(), 3U);
  EXPECT_EQ(held[0].seq, 3U);
  EXPECT_EQ(held[0].text, "line 3");
  EXPECT_EQ(held[2].seq, 5U);
  ASSERT_EQ(log.lines_after(4).size(), 1U);
  EXPECT_EQ(log.lines_after(4)[0].text, "line 5");
  EXPECT_TRUE(log.lines_after(5).empty());
  EXPECT_TRUE(log.lines_after(99).empty());
  // Its time is local, to the millisecond.
  EXPECT_EQ(held[0].time.size(), std::string("2026-12-18 09:31:02.123").size());
}

TEST(DiagnosticLog, EachLineStaysOneEscapedLineInMemoryAndInTheFile) {
  const auto folder = kelti::testing::make_temporary_folder("kelti-log-");
  // In a scope of its own: Windows removes no folder whose file is still open.
  {
    DiagnosticLog log;
    log.write_to(folder);
    log.add(Level::Error, "router",
            "reply: x\n2026-01-01 00:00:00.000 info page: forged\x1b[2J\xC2\x9B");
    const auto held = log.lines_after(0);
    ASSERT_EQ(held.size(), 1U);
    EXPECT_EQ(held[0].text, "reply: x\\n2026-01-01 00:00:00.000 info page: forged\\x1b[2J\\u009b");
    const std::string written = read_text(folder / "kelti-tool.log");
    EXPECT_EQ(written, held[0].time + " error router: " + held[0].text + "\n");
    ASSERT_TRUE(log.file());
    EXPECT_EQ(*log.file(), folder / "kelti-tool.log");
#ifndef _WIN32
    // Owner-only: the log names the rover's address and the technician's actions. (On Windows
    // the file takes the rights of the user's own local data folder.)
    EXPECT_EQ(fs::status(folder / "kelti-tool.log").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
  }
  fs::remove_all(folder);
}

TEST(DiagnosticLog, RotatesItsFileSoTheFolderStaysWithinItsBound) {
  const auto folder = kelti::testing::make_temporary_folder("kelti-log-");
  const LogLimits limits{.lines_in_memory = 10, .file_size = 4096, .older_files = 2};
  {
    DiagnosticLog log(limits);
    log.write_to(folder);
    for (int i = 0; i < 2000; ++i)
      log.add(Level::Info, "page", "line " + std::to_string(i) + std::string(40, 'x'));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
      EXPECT_LE(entry.file_size(), limits.file_size) << entry.path();
    }
    EXPECT_EQ(names,
              (std::set<std::string>{"kelti-tool.log", "kelti-tool.1.log", "kelti-tool.2.log"}));
    EXPECT_LE(folder_size(folder), 3 * limits.file_size);
    // The newest line is in the current file, the one before its first in the older one.
    EXPECT_NE(read_text(folder / "kelti-tool.log").find("line 1999x"), std::string::npos);
  }
  fs::remove_all(folder);
}

TEST(DiagnosticLog, AFolderThatCannotBeWrittenLeavesTheLogInMemoryAndSaysSoOnce) {
  const auto parent = kelti::testing::make_temporary_folder("kelti-log-");
  // A file where the folder should be.
  std::ofstream(parent / "logs") << "not a folder";
  DiagnosticLog log;
  log.write_to(parent / "logs");
  log.add(Level::Error, "page", "still kept");
  log.add(Level::Error, "page", "and this");
  EXPECT_FALSE(log.file());
  const auto held = log.lines_after(0);
  ASSERT_EQ(held.size(), 3U);
  EXPECT_EQ(held[0].level, Level::Warning);
  EXPECT_NE(held[0].text.find("The log is kept in memory only"), std::string::npos) << held[0].text;
  EXPECT_EQ(held[1].text, "still kept");
  fs::remove_all(parent);
}

TEST(ReadDiagnosticLog, AnswersTheLinesAfterTheGivenSeqAndTheLastSeq) {
  const auto table = kelti::make_command_table();
  const auto* command = table.find("read_diagnostic_log");
  ASSERT_NE(command, nullptr);
  kelti::diagnostics::note(Level::Warning, "page", "first of this test");
  const auto before = kelti::diagnostics::log().last();
  kelti::diagnostics::note(Level::Error, "page", "Error connecting to SSH: refused");
  auto args = kelti::bridge::decode_arguments(*command, {{"after", before}});
  ASSERT_TRUE(args) << args.error();
  const auto answer = command->handler(*args).value();
  ASSERT_EQ(answer["lines"].size(), 1U) << answer.dump();
  const auto& line = answer["lines"][0];
  EXPECT_EQ(line["seq"], before + 1);
  EXPECT_EQ(line["level"], "error");
  EXPECT_EQ(line["source"], "page");
  EXPECT_EQ(line["text"], "Error connecting to SSH: refused");
  EXPECT_TRUE(line["time"].is_string());
  EXPECT_EQ(answer["last"], before + 1);
  // Without `after`, every line held.
  auto all = kelti::bridge::decode_arguments(*command, kelti::bridge::Json::object());
  ASSERT_TRUE(all);
  EXPECT_GE(command->handler(*all).value()["lines"].size(), 2U);
}

TEST(TrustedKeys, Sha256MatchesItsStandardVectors) {
  auto hex = [](const std::array<unsigned char, 32>& digest) {
    std::string text;
    for (unsigned char byte : digest) {
      static constexpr char kHex[] = "0123456789abcdef";
      text += kHex[byte >> 4];
      text += kHex[byte & 0xF];
    }
    return text;
  };
  EXPECT_EQ(hex(kelti::ssh::sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(kelti::ssh::sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Two blocks of padding: 56 bytes.
  EXPECT_EQ(hex(kelti::ssh::sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(hex(kelti::ssh::sha256(std::string(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// A key as OpenSSH writes it, and its fingerprint as ssh-keygen -lf shows it.
constexpr const char* kEd25519Key =
    "AAAAC3NzaC1lZDI1NTE5AAAAIGIdkNmT/aOEJiZiHx2FkuJalSqVUDEqWJMwg/lSGmbD";
constexpr const char* kEd25519Fingerprint = "SHA256:dRVrMDkuQwVI2xsXFHlrIyywuHnglfMLbnusDfhrknk";

TEST(TrustedKeys, ListsTheKeysTrustedForOneAddressAndPort) {
  const auto folder = kelti::testing::make_temporary_folder("kelti-keys-");
  const auto file = folder / "known_hosts";
  std::ofstream(file) << "# a comment\n"
                      << "[127.0.0.1]:2222 ssh-ed25519 " << kEd25519Key << "\n"
                      << "127.0.0.1 ssh-ed25519 " << kEd25519Key << " on port 22\r\n"
                      << "[127.0.0.1]:22220,[10.0.0.1]:2222 ssh-ed25519 " << kEd25519Key << "\n"
                      << "@revoked [127.0.0.1]:2222 ssh-ed25519 " << kEd25519Key << "\n"
                      << "[127.0.0.1]:2222\n";
  auto keys = kelti::ssh::trusted_keys(file, "127.0.0.1", 2222);
  ASSERT_TRUE(keys) << keys.error();
  ASSERT_EQ(keys->size(), 1U);
  EXPECT_EQ((*keys)[0].type, "ssh-ed25519");
  EXPECT_EQ((*keys)[0].fingerprint, kEd25519Fingerprint);
  auto on_22 = kelti::ssh::trusted_keys(file, "127.0.0.1", 22);
  ASSERT_TRUE(on_22);
  EXPECT_EQ(on_22->size(), 1U);
  auto missing = kelti::ssh::trusted_keys(folder / "absent", "127.0.0.1", 22);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  fs::remove_all(folder);
}

}  // namespace
