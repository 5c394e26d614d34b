#include "router_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "log.hpp"

namespace kelti::sim {
namespace {

using Json = nlohmann::json;

RouterSettings base_settings() {
  return {"base router",
          {{"KeltiYard", "yard-pass-1"}, {"Barn \"2\"", "p\\w"}},
          1,
          false,
          RouterFault::none};
}

Json lte(const char* in_use) {
  return {{"cmd1", {{"ifname@lte", {{"status", "valid"}, {"inuse", in_use}}}}}};
}

TEST(RouterModel, AccessPointListHoldsTheAwkwardRecords) {
  RouterModel router(base_settings());
  Json reply = Json::parse(router.answer(R"({"cmd":{"com":"ifname@wisp","op":"aplist"}})"));
  ASSERT_TRUE(reply["cmd"].is_object());
  const Json& list = reply["cmd"];
  ASSERT_GE(list.size(), 3u);
  int numeric_secure = 0;
  int without_secure = 0;
  for (std::size_t index = 0; index < list.size(); ++index) {
    const Json& record = list.at(std::to_string(index));  // members named 0, 1, 2, ...
    EXPECT_TRUE(record["ssid"].is_string());
    EXPECT_TRUE(record.contains("wpa_encrypt"));
    if (!record.contains("secure"))
      ++without_secure;
    if (record.contains("secure") && record["secure"].is_number())
      ++numeric_secure;
  }
  EXPECT_EQ(numeric_secure, 1);
  EXPECT_EQ(without_secure, 1);
  EXPECT_EQ(list["0"]["ssid"], "KeltiYard") << "the known networks are in range";
}

TEST(RouterModel, UplinkComesUpOnlyWithAKnownPeerAndKey) {
  struct Case {
    Json parameters;
    const char* status;
  };
  const std::vector<Case> cases = {
      {{{"peer", "KeltiYard"},
        {"wpa_key", "yard-pass-1"},
        {"wpa_encrypt", "aes"},
        {"secure", "psk2"}},
       "up"},
      {{{"peer", "Barn \"2\""}, {"wpa_key", "p\\w"}, {"wpa_encrypt", "ccmp"}, {"secure", 4}}, "up"},
      {{{"peer", "KeltiYard"}, {"wpa_key", "yard-pass-1"}, {"wpa_encrypt", ""}}, "up"},
      {{{"peer", "KeltiYard"}, {"wpa_key", "nope"}, {"wpa_encrypt", ""}, {"secure", ""}}, "down"},
      {{{"peer", ""}, {"wpa_key", ""}, {"wpa_encrypt", ""}, {"secure", ""}}, "down"},
      {{{"peer", 5}, {"wpa_key", true}}, "down"},
  };
  const Json status_request = {{"cmd", {{"com", "ifname@wisp"}, {"op", "status"}}}};
  for (const auto& [parameters, status] : cases) {
    RouterModel router(base_settings());
    EXPECT_EQ(Json::parse(router.answer(status_request.dump())),
              (Json{{"cmd", {{"status", "down"}}}}));
    Json join = {{"cmd", {{"com", "ifname@wisp"}, {"op", "|"}, {"v", parameters}}}};
    EXPECT_EQ(Json::parse(router.answer(join.dump())), (Json{{"cmd", {{"status", status}}}}))
        << parameters;
    EXPECT_EQ(Json::parse(router.answer(status_request.dump())),
              (Json{{"cmd", {{"status", status}}}}));
  }
}

TEST(RouterModel, LteSwitchesAndReportsInTheCmd1Form) {
  RouterModel router(base_settings());
  const std::string status = R"({"cmd1":{"com":"network@frame","op":"status"}})";
  EXPECT_EQ(Json::parse(router.answer(status)), lte("disable"));
  EXPECT_EQ(Json::parse(router.answer(
                R"({"cmd":{"com":"ifname@lte","op":"=","ab":"status","v":"enable"}})")),
            lte("enable"));
  EXPECT_EQ(Json::parse(router.answer(status)), lte("enable"));
  EXPECT_EQ(Json::parse(router.answer(
                R"({"cmd":{"com":"ifname@lte","op":"=","ab":"status","v":"disable"}})")),
            lte("disable"));
  EXPECT_EQ(Json::parse(router.answer(status)), lte("disable"));
  // The rover's request orders its members differently and uses cmd1; same meaning.
  EXPECT_EQ(Json::parse(router.answer(
                R"({"cmd1":{"com":"ifname@lte","ab":"status","op":"=","v":"enable"}})")),
            lte("enable"));
}

TEST(RouterModel, ChannelSetAcceptsOnlyOneToEleven) {
  RouterModel router(base_settings());
  auto set = [&](const std::string& value) {
    return router.answer(R"({"cmd1":{"com":"wifi@n","ab":"channel", "op":"=","v":")" + value +
                         R"(" }})");
  };
  for (const char* good : {"1", "7", "11"}) {
    EXPECT_NE(set(good).find("true"), std::string::npos) << good;
    EXPECT_EQ(router.channel(), std::stoi(good));
  }
  for (const char* bad : {"0", "12", "", "6a", "-3"}) {
    EXPECT_EQ(set(bad).find("true"), std::string::npos) << bad;
    EXPECT_EQ(router.channel(), 11) << bad;
  }
}

TEST(RouterModel, OddRequestsChangeNothingAndPassNoTest) {
  RouterModel router(base_settings());
  for (const char* request :
       {"", "not json", "[1,2]", R"({"cmd":{"com":"ifname@lte"}})", R"({"cmd":{},"cmd1":{}})",
        R"({"other":{"com":"wifi@n"}})",
        R"({"cmd":{"com":"ifname@lte","op":"=","ab":"status","v":"maybe"}})"}) {
    std::string reply = router.answer(request);
    EXPECT_FALSE(Json::parse(reply, nullptr, false).is_discarded()) << request;
    EXPECT_EQ(reply.find("true"), std::string::npos) << request;
    EXPECT_EQ(reply.find("\"up\""), std::string::npos) << request;
  }
  EXPECT_FALSE(router.lte_in_use());
  EXPECT_FALSE(router.uplink_up());
}

TEST(RouterModel, RequestIsCompleteOnceItParses) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},
      {R"({"cmd":{"com":"ifname@wisp","op":)", false},
      {R"({"cmd":{"com":"ifname@wisp","op":"status"}})", true},
      {R"({"cmd":{"com":"ifname@wisp","op":"status"}})"
       "\n",
       true},
      {R"({ "cmd1": { "com":"wifi@n"}})", true},
  };
  for (const auto& [text, complete] : cases)
    EXPECT_EQ(is_complete_request(text), complete) << text;
}

// Any way valid JSON can write a secret member is masked: the request is parsed, not
// searched. What cannot be parsed is not shown at all.
TEST(Masked, HidesSecretValuesHoweverTheyAreWritten) {
  const struct {
    std::string request;
    std::string logged;
  } cases[] = {
      {R"({"cmd":{"v":{"peer":"Yard","wpa_key":"yard-pass-1"}}})",
       R"({"cmd":{"v":{"peer":"Yard","wpa_key":"***"}}})"},
      {R"({"wpa_key" : "a\"b", "password":"p", "key":"k"})",
       R"({"wpa_key":"***","password":"***","key":"***"})"},
      {"{\"wpa_key\":\t\"secret\"}", R"({"wpa_key":"***"})"},
      {"{\"wpa_key\"\n:\r\n\"secret\"}", R"({"wpa_key":"***"})"},
      {R"({"wpa\u005fkey":"secret"})", R"({"wpa_key":"***"})"},
      {R"({"\u0070sk":"secret","passwd":"\u0073ecret"})", R"({"psk":"***","passwd":"***"})"},
      {R"({"key":12345,"password":["s","e"],"psk":{"v":"secret"}})",
       R"({"key":"***","password":"***","psk":"***"})"},
      {R"({"list":[{"wpa_key":"a"},{"wpa_key":"b"}]})",
       R"({"list":[{"wpa_key":"***"},{"wpa_key":"***"}]})"},
      {R"({"peer":"key","wpa_encrypt":"aes"})", R"({"peer":"key","wpa_encrypt":"aes"})"},
      {R"({"cmd":{"com":"ifname@wisp","op":"status"}})"
       "\n",
       R"({"cmd":{"com":"ifname@wisp","op":"status"}})"},
      {R"({"cmd":{"v":{"wpa_key":"cut off)", "(31 bytes that are not a JSON request, not shown)"},
      {"not json at all", "(15 bytes that are not a JSON request, not shown)"},
      {std::string(100, '[') + std::string(100, ']'),
       "(200 bytes that are not a JSON request, not shown)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(masked(c.request), c.logged) << c.request;
}

}  // namespace
}  // namespace kelti::sim

namespace kelti::sim {
namespace {

// A client's wrapper and component names reach the log: never as control sequences for the
// terminal that shows it, nor as a line of their own.
TEST(RouterLog, AClientsNamesStayOnOneEscapedLine) {
  RouterModel router(base_settings());
  ::testing::internal::CaptureStderr();
  router.answer("{\"\\u001b[2J\":{\"com\":\"x\"}}");
  router.answer("{\"cmd\":{\"com\":\"a\\n2026 forged\\u009b2J\"}}");
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(written.find('\x1b'), std::string::npos) << written;
  EXPECT_EQ(written.find("\xC2\x9B"), std::string::npos) << written;
  EXPECT_NE(written.find("unknown wrapper \\x1b[2J"), std::string::npos) << written;
  EXPECT_NE(written.find("a\\n2026 forged\\u009b2J"), std::string::npos) << written;
  // Two requests, two lines.
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 2) << written;
}

}  // namespace
}  // namespace kelti::sim
