// UTF-8 as the commands meet it: the strict check of remote command output (whole or block
// by block) and the lossy decode of router replies. One table of lead bytes serves all three.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelti::text {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, nothing cut short.
bool is_valid_utf8(std::string_view bytes);

// UTF-8 with every maximal invalid subpart replaced by one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The strict check over bytes that arrive in blocks: a sequence may begin in one block and
// end in the next. Once a block fails, every later call fails too.
class Utf8Checker {
 public:
  // False as soon as the bytes so far cannot begin valid UTF-8.
  bool feed(std::string_view bytes);
  // True when everything fed was valid and no sequence is left open.
  bool finish() const { return !failed_ && pending_ == 0; }

 private:
  bool fail() {
    failed_ = true;
    return false;
  }

  bool failed_ = false;
  // Continuation bytes still owed by the sequence that the last block left open, and the
  // bounds of the next one.
  std::uint8_t pending_ = 0;
  std::uint8_t low_ = 0x80;
  std::uint8_t high_ = 0xBF;
};

}  // namespace kelti::text
