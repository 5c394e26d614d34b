// The answer's way out: text checked as UTF-8 while it arrives in blocks, and our own JSON
// string writer, held against the JSON library's own output and the strict UTF-8 check.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/json_text.hpp"
#include "bridge/wire.hpp"
#include "text/text_blocks.hpp"
#include "text/utf8.hpp"

namespace {

using kelti::bridge::Json;
using kelti::bridge::NonAscii;
using kelti::bridge::Outcome;
using kelti::bridge::StringSink;
using kelti::text::TextBlocks;

std::string written(std::string_view text, NonAscii mode) {
  std::string out;
  StringSink sink(out);
  kelti::bridge::write_json_string(sink, text, mode);
  return out;
}

std::string written(const TextBlocks& text, NonAscii mode) {
  std::string out;
  StringSink sink(out);
  kelti::bridge::write_json_string(sink, text, mode);
  return out;
}

// The JSON library's text; but where it writes characters as they are, the C1 controls (NEL
// among them) and the Unicode line and paragraph separators go as escapes, since some line
// readers split at them and terminals act on CSI and OSC.
std::string library(const std::string& text, NonAscii mode) {
  std::string json =
      Json(text).dump(-1, ' ', mode == NonAscii::Escaped, Json::error_handler_t::replace);
  if (mode == NonAscii::Raw) {
    std::vector<std::pair<std::string, std::string>> escapes = {{"\xE2\x80\xA8", "\\u2028"},
                                                                {"\xE2\x80\xA9", "\\u2029"}};
    for (int c1 = 0x80; c1 <= 0x9F; ++c1) {
      static constexpr char kHex[] = "0123456789abcdef";
      escapes.push_back({std::string{'\xC2', static_cast<char>(c1)},
                         std::string("\\u00") + kHex[c1 >> 4] + kHex[c1 & 0xF]});
    }
    for (const auto& [character, escape] : escapes) {
      for (auto at = json.find(character); at != std::string::npos; at = json.find(character))
        json.replace(at, character.size(), escape);
    }
  }
  return json;
}

// Text from pieces that break naive writers: every control character, quotes, backslashes,
// DEL, characters of two, three and four bytes, and plain runs long and short.
std::string mixed_text(std::mt19937& random, std::size_t size) {
  static const std::vector<std::string> pieces = {"plain ascii text ",
                                                  "\"",
                                                  "\\",
                                                  "\n",
                                                  "\r\n",
                                                  "\t",
                                                  std::string(1, '\0'),
                                                  "\x01",
                                                  "\x1f",
                                                  "\x7f",
                                                  "\xC3\xA9",
                                                  "\xE2\x82\xAC",
                                                  "\xE2\x80\xA8",
                                                  "\xE2\x80\xA9",
                                                  "\xC2\x85",
                                                  "\xC2\x84",
                                                  "\xC2\x9B",
                                                  "\xF0\x9F\x98\x80",
                                                  "\xEF\xBF\xBD",
                                                  std::string(40, 'x'),
                                                  "</script>"};
  std::string text;
  while (text.size() < size)
    text += pieces[random() % pieces.size()];
  return text;
}

TEST(JsonStringWriter, WritesWhatTheJsonLibraryWrites) {
  std::mt19937 random(7);
  std::vector<std::string> texts = {"",
                                    "a",
                                    "\"",
                                    "\\\\",
                                    std::string(1, '\0'),
                                    "\xF4\x8F\xBF\xBF",
                                    std::string(100000, 'a'),  // past every buffer and run size
                                    std::string(70000, '\n')};
  for (int c = 0; c < 0x20; ++c)
    texts.push_back("x" + std::string(1, static_cast<char>(c)) + "y");
  for (std::size_t size : {15, 16, 17, 1000, 20000, 200000})
    texts.push_back(mixed_text(random, size));
  for (const auto& text : texts) {
    for (auto mode : {NonAscii::Raw, NonAscii::Escaped}) {
      ASSERT_EQ(written(text, mode), library(text, mode))
          << "size " << text.size() << (mode == NonAscii::Raw ? " raw" : " escaped");
    }
  }
}

TEST(JsonStringWriter, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  const std::string replacement = "\xEF\xBF\xBD";
  const struct {
    std::string text;
    std::string read_back;
  } cases[] = {
      {"a\xFF"
       "b",
       "a" + replacement + "b"},
      {"\xC0\xAF", replacement + replacement},                    // overlong
      {"\xED\xA0\x80", replacement + replacement + replacement},  // surrogate
      {"end\xE2\x82", "end" + replacement},                       // cut short
      {"\xF5\x80\x80\x80z", replacement + replacement + replacement + replacement + "z"},
  };
  for (const auto& c : cases) {
    for (auto mode : {NonAscii::Raw, NonAscii::Escaped}) {
      auto out = written(c.text, mode);
      ASSERT_TRUE(Json::accept(out)) << out;
      EXPECT_EQ(Json::parse(out).get<std::string>(), c.read_back) << out;
      if (mode == NonAscii::Escaped) {
        for (unsigned char byte : out)
          EXPECT_LT(byte, 0x80);
      }
    }
  }
}

// Fills blocks the way the SSH read loop does, in reads of random sizes.
TextBlocks read_in_pieces(const std::string& text, std::mt19937& random, std::size_t limit) {
  TextBlocks blocks(limit);
  std::size_t at = 0;
  while (at < text.size() && !blocks.over_limit()) {
    auto space = blocks.space();
    const std::size_t count =
        std::min({space.size(), text.size() - at, std::size_t{1} + random() % 40000});
    std::copy_n(text.data() + at, count, space.data());
    blocks.commit(count);
    at += count;
  }
  blocks.finish();
  return blocks;
}

TEST(TextBlocks, ChecksUtf8AsStrictlyAsTheWholeTextCheckAndKeepsCharactersWhole) {
  std::mt19937 random(11);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    // Mostly several blocks' worth of valid text; some rounds break one byte somewhere.
    std::string text = mixed_text(random, 1 + random() % 300000);
    if (round % 3 == 0) {
      const std::size_t at = random() % text.size();
      text[at] = static_cast<char>(0x80 + random() % 0x80);
    }
    if (round % 7 == 0)
      text.resize(text.size() - 1);  // may end inside a character
    auto blocks = read_in_pieces(text, random, std::size_t{1} << 30);
    ASSERT_EQ(blocks.valid(), kelti::text::is_valid_utf8(text));
    ASSERT_EQ(blocks.joined(), text);
    ASSERT_EQ(blocks.size(), text.size());
    if (blocks.valid()) {
      for (const auto& block : blocks.blocks())
        ASSERT_TRUE(kelti::text::is_valid_utf8(block.view())) << "a character cut between blocks";
      EXPECT_EQ(written(blocks, NonAscii::Raw), written(text, NonAscii::Raw));
      EXPECT_EQ(written(blocks, NonAscii::Escaped), written(text, NonAscii::Escaped));
    }
  }
}

TEST(TextBlocks, HoldsOneBytePastItsLimitAndNoMore) {
  std::mt19937 random(3);
  const std::string text(300000, 'a');
  auto exact = read_in_pieces(text.substr(0, 200000), random, 200000);
  EXPECT_FALSE(exact.over_limit());
  auto over = read_in_pieces(text, random, 200000);
  EXPECT_TRUE(over.over_limit());
  EXPECT_EQ(over.size(), 200001u);
}

#if defined(__linux__)
// One mapping of this process, as /proc/self/smaps describes it.
struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::string flags;  // VmFlags
};

std::optional<Mapping> mapping_holding(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::optional<Mapping> found;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long start = 0;
    unsigned long end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2) {
      if (found)
        return found;  // the flags of the one found come before the next mapping
      if (start <= at && at < end)
        found = Mapping{start, end, {}};
    } else if (found && line.rfind("VmFlags:", 0) == 0) {
      found->flags = line;
    }
  }
  return found;
}

bool kernel_takes_the_huge_page_hint() {
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  std::getline(setting, text);
  return text.find("[never]") == std::string::npos && !text.empty();
}

// A large block is a mapping of its own with the huge-page hint, and both end with it: the
// hint must not stay on memory that the allocator keeps for whatever it hands out next.
TEST(TextBlocks, ALargeBlockIsAMappingOfItsOwnAndTakesTheHintWithIt) {
  const std::size_t size = std::size_t{6} << 20;
  const std::string text(size, 'a');
  const void* data = nullptr;
  {
    auto blocks = TextBlocks::from(text);
    data = blocks.blocks().front().data.get();
    auto mapping = mapping_holding(data);
    ASSERT_TRUE(mapping.has_value());
    EXPECT_EQ(mapping->start, reinterpret_cast<std::uintptr_t>(data))
        << "the block does not start its mapping: it lies in the allocator's memory";
    EXPECT_EQ(mapping->end - mapping->start, size);
    if (kernel_takes_the_huge_page_hint()) {
      EXPECT_NE(mapping->flags.find(" hg"), std::string::npos) << mapping->flags;
    }
    EXPECT_EQ(blocks.joined(), text);
  }
  auto after = mapping_holding(data);
  EXPECT_TRUE(!after || after->flags.find(" hg") == std::string::npos)
      << "the freed block's memory still carries the hint: " << after->flags;
}

#endif

TEST(AnswerLine, IsOneJsonObjectWrittenFromTheOutcome) {
  std::string line;
  StringSink sink(line);
  kelti::bridge::wire::write_answer_line(sink, Json(7),
                                         Outcome::success(TextBlocks::from("é\n\"")));
  EXPECT_EQ(line, "{\"id\":7,\"ok\":\"é\\n\\\"\"}");
  line.clear();
  kelti::bridge::wire::write_answer_line(sink, Json(1.5), Outcome::rejection("no"));
  EXPECT_EQ(line, R"({"id":1.5,"err":"no"})");
  line.clear();
  kelti::bridge::wire::write_answer_line(sink, Json(nullptr),
                                         Outcome::success(Json::array({{{"b", 1}, {"a", "ü"}}})));
  EXPECT_EQ(line, R"({"id":null,"ok":[{"a":"ü","b":1}]})");
}

// NEL, the other C1 controls and the Unicode line and paragraph separators are valid inside
// a JSON string, but a reader of kelti-bridge's output that splits lines at them would cut
// the answer in two, and a terminal acts on CSI (U+009B): they go as escapes, in text, in
// rejections and in the Wi-Fi list alike. Their neighbours (U+00A0, U+2027, U+202A) stay as
// they are.
TEST(AnswerLine, NoLineSeparatorOfAnyKindStandsInIt) {
  const std::string text =
      "a\xC2\x85"
      "b\xE2\x80\xA8"
      "c\xE2\x80\xA9"
      "d\xC2\x84\xC2\x9B"
      "2J\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA";
  const std::string escaped = R"(a\u0085b\u2028c\u2029d\u0084\u009b2J)"
                              "\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA";
  const struct {
    const char* name;
    Outcome answer;
    std::string line;
  } cases[] = {
      {"text in blocks", Outcome::success(TextBlocks::from(text)),
       R"({"id":1,"ok":")" + escaped + R"("})"},
      {"a rejection", Outcome::rejection(text), R"({"id":1,"err":")" + escaped + R"("})"},
      {"the Wi-Fi list", Outcome::success(Json::array({{{"ssid", text}}})),
       R"({"id":1,"ok":[{"ssid":")" + escaped + R"("}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line;
    StringSink sink(line);
    kelti::bridge::wire::write_answer_line(sink, Json(1), c.answer);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(Json::parse(line)[c.answer.ok() ? "ok" : "err"], c.answer.value());
  }
}

}  // namespace
