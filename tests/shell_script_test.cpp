// The bridge's page side: message parsing, answers carried as data, the app origin, and
// the asset table compiled into the program.
#include <gtest/gtest.h>

#include "assets/asset_table.hpp"
#include "shell/app_origin.hpp"
#include "shell/bridge_script.hpp"

namespace {

using kelti::bridge::Answer;
using kelti::bridge::Json;
using namespace kelti::shell;

TEST(PageMessages, InvokeAndConfirmAreParsed) {
  std::string error;
  auto invoke = parse_page_message(
      R"({"token":"t1","id":3,"kind":"invoke","cmd":"ssh_connect","args":{"ip":"x"}})", error);
  ASSERT_TRUE(invoke.has_value()) << error;
  EXPECT_EQ(invoke->kind, PageMessage::Kind::Invoke);
  EXPECT_EQ(invoke->command, "ssh_connect");
  EXPECT_EQ(invoke->args, Json({{"ip", "x"}}));

  auto confirm = parse_page_message(R"({"token":"t1","id":4,"kind":"confirm","message":"Sure?"})",
                                    error);
  ASSERT_TRUE(confirm.has_value()) << error;
  EXPECT_EQ(confirm->kind, PageMessage::Kind::Confirm);
  EXPECT_EQ(confirm->message, "Sure?");
}

TEST(PageMessages, MalformedMessagesAreRefusedWithAReason) {
  for (const char* text : {"", "nonsense", "[]", R"({"id":1,"kind":"invoke","cmd":"x"})",
                           R"({"token":"t","id":"1","kind":"invoke","cmd":"x"})",
                           R"({"token":"t","id":1,"kind":"invoke"})",
                           R"({"token":"t","id":1,"kind":"confirm"})",
                           R"({"token":"t","id":1,"kind":"shell"})"}) {
    std::string error;
    EXPECT_FALSE(parse_page_message(text, error).has_value()) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(AnswerScript, CarriesTheAnswerAsDataOnly) {
  // A result that looks like code must reach the page as a string and never close the
  // literal it travels in.
  std::string hostile = "\"); alert(1); (\"\\\u2028</script><img src=x onerror=alert(2)>";
  auto script = answer_script("tok\"en", 7, Answer{true, Json(hostile)});
  EXPECT_EQ(script.rfind("window.__KELTI_ANSWER__(", 0), 0u);
  // ASCII only, so no line separator can end the statement early.
  for (unsigned char c : script) EXPECT_LT(c, 0x80);
  // The last argument is a JSON text of the JSON text of the answer.
  auto open = script.find(",true,");
  ASSERT_NE(open, std::string::npos);
  std::string literal = script.substr(open + 6, script.size() - open - 6 - 2);
  EXPECT_EQ(Json::parse(Json::parse(literal).get<std::string>()), Json(hostile));
  EXPECT_NE(script.find("\"tok\\\"en\""), std::string::npos);
}

TEST(AnswerScript, RejectionsAndArrays) {
  auto rejection = answer_script("t", 1, Answer{false, Json("command x not found")});
  EXPECT_EQ(rejection,
            R"(window.__KELTI_ANSWER__("t",1,false,"\"command x not found\"");)");
  Json list = Json::array({{{"ssid", "a"}, {"mac", "00:11:22:33:44:55"}}});
  auto array = answer_script("t", 2, Answer{true, list});
  EXPECT_NE(array.find(R"(\"mac\":\"00:11:22:33:44:55\",\"ssid\":\"a\")"), std::string::npos)
      << "members are ordered by name";
}

TEST(AppOrigin, OnlyTheAppsOwnOriginCounts) {
#ifdef _WIN32
  // wx's Edge backend serves a handler's scheme as https on the virtual host <scheme>.wxsite.
  EXPECT_EQ(app_origin(), "https://kelti.wxsite");
#else
  EXPECT_EQ(app_origin(), "kelti://localhost");
#endif
  EXPECT_EQ(start_url(), app_origin() + "/");
  EXPECT_TRUE(is_app_url(app_origin()));
  EXPECT_TRUE(is_app_url(app_origin() + "/assets/x.js"));
  EXPECT_TRUE(is_app_url(app_origin() + "?q"));
  for (std::string other : {std::string("http://127.0.0.1:9/"), std::string("about:blank"),
                            app_origin() + ".evil/", app_origin() + "@evil/",
                            std::string("data:text/html,hi"), std::string("")}) {
    EXPECT_FALSE(is_app_url(other)) << other;
  }
  EXPECT_EQ(path_of_app_url(app_origin() + "/assets/a.css"), "/assets/a.css");
  EXPECT_EQ(path_of_app_url(app_origin()), "/");
  EXPECT_EQ(path_of_app_url("http://elsewhere/x"), "/");
}

}  // namespace
