// Our own JSON string writer: the answers' strings are by far their largest part (a
// command's output can be hundreds of megabytes), so they are written straight from where
// they lie, plain ASCII runs copied as they are, without an intermediate copy.
#pragma once

#include <string>
#include <string_view>

#include "text/text_blocks.hpp"

namespace kelti::bridge {

// Where written bytes go. Writes come in runs as long as the text allows.
class ByteSink {
 public:
  virtual void write(std::string_view bytes) = 0;

 protected:
  ~ByteSink() = default;
};

class StringSink final : public ByteSink {
 public:
  explicit StringSink(std::string& text) : text_(text) {}
  void write(std::string_view bytes) override { text_.append(bytes); }

 private:
  std::string& text_;
};

// How characters beyond ASCII are written: as they are (UTF-8, but for NEL, U+2028 and
// U+2029, which some line readers split at and so go as escapes), or all as \u escapes so
// that the JSON text is ASCII only (a script literal that no line separator can end).
enum class NonAscii { Raw, Escaped };

// Writes `text` as a JSON string, quotes included. Escapes as the JSON library does
// (\" \\ \b \f \n \r \t, other controls as \u00XX); bytes that are not UTF-8 become U+FFFD.
void write_json_string(ByteSink& sink, std::string_view text, NonAscii non_ascii);
void write_json_string(ByteSink& sink, const text::TextBlocks& text, NonAscii non_ascii);

}  // namespace kelti::bridge
