#include "support/ssh_fixture.hpp"

#include <cstdlib>

#include "support/test_platform.hpp"

namespace kelti::testing {

void SshTest::SetUp() {
  config_folder = make_temporary_folder("kelti-config-");
  // Set before any command thread exists; the known hosts file is looked up there.
#ifdef _WIN32
  set_environment("APPDATA", config_folder.string());
#else
  set_environment("XDG_CONFIG_HOME", config_folder.string());
#endif
  server = std::make_unique<SshdServer>();
  use_limits({});
}

void SshTest::use_limits(const CommandLimits& limits) {
  dispatcher_.reset();
  // A table of its own, and with it an SSH session store that no other test has touched.
  table_ = std::make_unique<bridge::CommandTable>(make_command_table(limits));
  dispatcher_ = std::make_unique<bridge::Dispatcher>(*table_);
}

void SshTest::TearDown() {
  if (dispatcher_) {
    invoke("disconnect_ssh");
    dispatcher_.reset();
  }
  table_.reset();
  // The account's password travelled through every connect; the server's log must not hold
  // it, whatever the test did.
  EXPECT_EQ(server->log().find(server->password()), std::string::npos)
      << "the password is in the sshd log";
  server.reset();
  std::error_code ignored;
  std::filesystem::remove_all(config_folder, ignored);
}

std::future<json> SshTest::invoke_later(const std::string& command, const json& args) {
  auto answer = std::make_shared<std::promise<json>>();
  auto future = answer->get_future();
  dispatcher_->dispatch(command, args, [answer](bridge::Outcome reply) {
    answer->set_value(json{{reply.ok() ? "ok" : "err", reply.value()}});
  });
  return future;
}

json SshTest::invoke(const std::string& command, const json& args) {
  return invoke_later(command, args).get();
}

json SshTest::connect(const json& changes) {
  json args{{"ip", server->host()},
            {"port", server->port()},
            {"username", server->user()},
            {"password", server->password()},
            {"trust_host_key", server->fingerprint()}};
  args.update(changes);
  return invoke("ssh_connect", args);
}

std::filesystem::path SshTest::known_hosts_file() const {
  return config_folder / "kelti-tool" / "known_hosts";
}

int SshTest::authentication_attempts(int refused_connections) const {
  EXPECT_TRUE(server->wait_for_log("Connection closed by 127.0.0.1", refused_connections))
      << server->log();
  // sshd at DEBUG1 logs every request of the password method, accepted or not.
  const std::string log = server->log();
  const std::string mark = "method password";
  int count = 0;
  for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
    ++count;
  return count;
}

}  // namespace kelti::testing
