// The bridge's page side: message parsing, answers carried as data, the app origin.
#include <gtest/gtest.h>

#include <set>

#include "bridge/wire.hpp"
#include "page_link/answer_bodies.hpp"
#include "page_link/app_origin.hpp"

namespace {

using kelti::bridge::Json;
using kelti::bridge::Outcome;
using kelti::text::TextBlocks;
using namespace kelti::bridge::wire;
using namespace kelti::page_link;

TEST(PageMessages, EachKindIsParsed) {
  auto invoke = read_page_message(
      R"({"token":"t1","id":3,"kind":"invoke","cmd":"ssh_connect","args":{"ip":"x"}})");
  ASSERT_TRUE(invoke) << invoke.error().reason;
  EXPECT_EQ(invoke->kind, PageMessage::Kind::Invoke);
  EXPECT_EQ(invoke->command, "ssh_connect");
  EXPECT_EQ(invoke->args, Json({{"ip", "x"}}));

  auto confirm = read_page_message(R"({"token":"t1","id":4,"kind":"confirm","message":"Sure?"})");
  ASSERT_TRUE(confirm) << confirm.error().reason;
  EXPECT_EQ(confirm->kind, PageMessage::Kind::Confirm);
  EXPECT_EQ(confirm->message, "Sure?");

  auto log = read_page_message(
      R"({"token":"t1","id":5,"kind":"log","level":"error","text":"Error connecting to SSH: x"})");
  ASSERT_TRUE(log) << log.error().reason;
  EXPECT_EQ(log->kind, PageMessage::Kind::Log);
  EXPECT_EQ(log->level, "error");
  EXPECT_EQ(log->message, "Error connecting to SSH: x");

  auto save = read_page_message(R"({"token":"t1","id":6,"kind":"save_support_file"})");
  ASSERT_TRUE(save) << save.error().reason;
  EXPECT_EQ(save->kind, PageMessage::Kind::SaveSupportFile);
}

// Every message that names its call gets that call rejected with the reason; only a
// message without a readable token and id goes unanswered (and is logged).
TEST(PageMessages, UnreadableMessagesRejectTheirCallWhenItCanBeFound) {
  const std::string deep = R"({"token":"t","id":9,"kind":"invoke","cmd":"x","args":)" +
                           std::string(100000, '[') + std::string(100000, ']') + "}";
  const struct {
    const char* name;
    std::string text;
    std::string reason;
    bool answered;
  } cases[] = {
      {"empty", "", "not a JSON text", false},
      {"not JSON", "nonsense", "not a JSON text", false},
      {"not an object", "[]", "a bridge message is not a JSON object", false},
      {"no token", R"({"id":1,"kind":"invoke","cmd":"x"})",
       "a bridge message needs a token, an integer id and a kind", false},
      {"id as text", R"({"token":"t","id":"1","kind":"invoke","cmd":"x"})",
       "a bridge message needs a token, an integer id and a kind", false},
      {"no command", R"({"token":"t","id":9,"kind":"invoke"})",
       "a bridge call needs a command name", true},
      {"confirm without message", R"({"token":"t","id":9,"kind":"confirm"})",
       "a confirm call needs a message", true},
      {"unknown kind", R"({"token":"t","id":9,"kind":"shell"})", "unknown bridge message kind",
       true},
      {"log without text", R"({"token":"t","id":9,"kind":"log","level":"error"})",
       "a log message needs a level and a text", true},
      {"100,000 nested arrays", deep, "a call message nested deeper than 64 levels is refused",
       true},
      {"a lone surrogate",
       R"({"token":"t","id":9,"kind":"invoke","cmd":"x","args":{"p":"\ud800"}})",
       "a call message holding a lone surrogate (\\ud800 to \\udfff without its pair) is "
       "refused: it is not Unicode text",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = read_page_message(c.text);
    ASSERT_FALSE(parsed);
    const auto& unread = parsed.error();
    EXPECT_EQ(unread.reason, c.reason);
    EXPECT_EQ(unread.token.has_value() && unread.id.has_value(), c.answered);
    if (c.answered) {
      EXPECT_EQ(*unread.token, "t");
      EXPECT_EQ(*unread.id, 9);
    }
  }
}

// The window refuses a message before taking its text whole: one longer than any call may be,
// or not Unicode text in the engine's own UTF-16. Its call is still found in the head and
// rejected with the same text as a message read whole.
TEST(PageMessages, UntakenMessagesRejectTheCallTheirHeadNames) {
  const std::string head =
      R"({"token":"t","id":9,"kind":"invoke","cmd":"probe_report","args":{"te)";
  const struct {
    UntakenText why;
    const char* reason;
  } cases[] = {
      {UntakenText::TooLarge, "a call message larger than 1 MiB is refused"},
      {UntakenText::NotUnicode,
       "a call message holding a lone surrogate (\\ud800 to \\udfff without its pair) is "
       "refused: it is not Unicode text"},
  };
  for (const auto& c : cases) {
    auto unread = untaken_page_message(head, c.why);
    EXPECT_EQ(unread.reason, c.reason);
    ASSERT_TRUE(unread.token && unread.id);
    EXPECT_EQ(*unread.token, "t");
    EXPECT_EQ(*unread.id, 9);
    // A head cut before the id names no call.
    EXPECT_FALSE(untaken_page_message(head.substr(0, 14), c.why).id);
  }
  // The same text as the reader's own refusal of a message read whole.
  const std::string whole = head + "xt\":\"" + std::string(std::size_t{1} << 20, 'a') + "\"}}";
  auto parsed = read_page_message(whole);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().reason, untaken_page_message(head, UntakenText::TooLarge).reason);
}

TEST(AnswerScript, CarriesTheAnswerAsDataOnly) {
  // A result that looks like code must reach the page as a string and never close the
  // literal it travels in.
  std::string hostile = "\"); alert(1); (\"\\\u2028</script><img src=x onerror=alert(2)>";
  auto script = answer_script("tok\"en", 7, Outcome::success(Json(hostile)));
  EXPECT_EQ(script.rfind("window.__KELTI_ANSWER__(", 0), 0u);
  // ASCII only, so no line separator can end the statement early.
  for (unsigned char c : script)
    EXPECT_LT(c, 0x80);
  // The last argument is the answer as a JSON text, nothing more.
  auto open = script.find(",true,");
  ASSERT_NE(open, std::string::npos);
  ASSERT_EQ(script.substr(script.size() - 2), ");");
  std::string literal = script.substr(open + 6, script.size() - open - 6 - 2);
  EXPECT_EQ(Json::parse(literal), Json(hostile));
  EXPECT_NE(script.find("\"tok\\\"en\""), std::string::npos);
}

TEST(AnswerScript, RejectionsAndArrays) {
  auto rejection = answer_script("t", 1, Outcome::rejection("command x not found"));
  EXPECT_EQ(rejection, R"(window.__KELTI_ANSWER__("t",1,false,"command x not found");)");
  Json list = Json::array({{{"ssid", "a"}, {"mac", "00:11:22:33:44:55"}}});
  auto array = answer_script("t", 2, Outcome::success(list));
  EXPECT_NE(array.find(R"("mac":"00:11:22:33:44:55","ssid":"a")"), std::string::npos)
      << "members are ordered by name";
}

// A large answer leaves only a one-time name in its script; the page gets the body under that
// name once, and a document's unfetched bodies go when another document calls.
TEST(AnswerBodies, LargeAnswersAreServedOnceUnderANameOnlyTheirScriptCarries) {
  AnswerBodies bodies;
  const std::string large(kScriptAnswerLimit + 1, 'a');
  EXPECT_EQ(
      page_answer(bodies, "t", 1, Outcome::success(Json(std::string(kScriptAnswerLimit, 'a')))),
      answer_script("t", 1, Outcome::success(Json(std::string(kScriptAnswerLimit, 'a')))));
  EXPECT_EQ(bodies.size(), 0u);

  struct {
    Outcome answer;
    std::string ok;
    std::string kind;
    std::string body;
  } cases[] = {
      {Outcome::success(TextBlocks::from(large)), "true", "text", large},
      {Outcome::rejection(large), "false", "text", large},
      {Outcome::success(Json::array({{{"ssid", large}}})), "true", "json",
       Json::array({{{"ssid", large}}}).dump()},
  };
  std::set<std::string> names;
  for (auto& c : cases) {
    auto script = page_answer(bodies, "t", 2, std::move(c.answer));
    const std::string start = R"(window.__KELTI_ANSWER_BODY__("t",2,)" + c.ok + ",\"";
    ASSERT_EQ(script.rfind(start, 0), 0u) << script.substr(0, 200);
    const std::string name = script.substr(start.size(), 32);
    EXPECT_EQ(script.substr(start.size() + 32), "\",\"" + c.kind + "\");");
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    names.insert(name);
    auto body = bodies.take(std::string(kAnswerBodyPath) + name);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->bytes.joined(), c.body);
    EXPECT_FALSE(bodies.take(std::string(kAnswerBodyPath) + name).has_value()) << "served twice";
  }
  EXPECT_EQ(names.size(), 3u) << "a name was given twice";

  bodies.put("old", {BodyKind::Text, TextBlocks::from("x")});
  const auto kept = bodies.put("new", {BodyKind::Text, TextBlocks::from("y")});
  EXPECT_FALSE(bodies.take("/assets/index.js").has_value());
  EXPECT_FALSE(bodies.take(std::string(kAnswerBodyPath)).has_value());
  bodies.keep_only("new");
  EXPECT_EQ(bodies.size(), 1u);
  EXPECT_TRUE(bodies.take(std::string(kAnswerBodyPath) + kept).has_value());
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
  // Also what decides whether a page's message is taken: the address the view shows when
  // the message arrives.
  EXPECT_TRUE(is_app_url(app_origin() + "/#/rover/wifi"));
  for (std::string other :
       {std::string("http://127.0.0.1:9/"), std::string("about:blank"), app_origin() + ".evil/",
        app_origin() + "@evil/", app_origin() + ":8080/", "x" + app_origin() + "/",
        std::string("data:text/html,hi"), std::string("")}) {
    EXPECT_FALSE(is_app_url(other)) << other;
  }
  EXPECT_EQ(path_of_app_url(app_origin() + "/assets/a.css"), "/assets/a.css");
  EXPECT_EQ(path_of_app_url(app_origin()), "/");
  EXPECT_EQ(path_of_app_url("http://elsewhere/x"), "/");
}

}  // namespace
