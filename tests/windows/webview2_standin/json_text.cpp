/*
 * Checks, decodes and writes JSON text held as UTF-16 code units. A Parser walks the text once
 * with a single position and builds no tree: is_json asks it for any value, json_string_value for
 * a string alone, and both refuse leftovers after it. Writing is separate and goes unit by unit,
 * so that surrogate pairs stay raw while lone halves are escaped. What the writer produces can be
 * read back by the parser to the same units.
 */
#include "json_text.hpp"

namespace standin {

namespace {

bool is_white(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r';
}

// Returns -1 for anything that is not a hex digit; L'e' gives 4 + 10 = 14.
int hex_digit(wchar_t c) {
  if (c >= L'0' && c <= L'9')
    return c - L'0';
  if (c >= L'a' && c <= L'f')
    return c - L'a' + 10;
  if (c >= L'A' && c <= L'F')
    return c - L'A' + 10;
  return -1;
}

// A recursive-descent reader over one text; each read_* advances `at` past what it read.
class Parser {
 public:
  explicit Parser(std::wstring_view text) : text_(text) {}

  // The end check is what refuses trailing text: in "[1] x" the array is read whole, but the
  // position stops at the x.
  bool whole_value() {
    skip_white();
    if (!value(0))
      return false;
    skip_white();
    return at_ == text_.size();
  }

  // The string at the start of the text, decoded, when the text is that string alone.
  std::optional<std::wstring> whole_string() {
    skip_white();
    std::wstring decoded;
    if (!string(&decoded))
      return std::nullopt;
    skip_white();
    if (at_ != text_.size())
      return std::nullopt;
    return decoded;
  }

 private:
  // Bounds the recursion so that deeply nested input cannot exhaust the stack. A number inside 512
  // arrays is read at depth 512 and passes; inside 513 it is refused.
  static constexpr int kDeepest = 512;

  bool more() const { return at_ < text_.size(); }
  // Has no bounds check of its own, so callers test more() first.
  wchar_t peek() const { return text_[at_]; }
  void skip_white() {
    while (more() && is_white(peek()))
      ++at_;
  }
  // substr shortens itself at the end of the text, so "tru" compares unequal to "true" without
  // reading past it.
  bool literal(std::wstring_view word) {
    if (text_.substr(at_, word.size()) != word)
      return false;
    at_ += word.size();
    return true;
  }

  bool value(int depth) {
    if (!more() || depth > kDeepest)
      return false;
    switch (peek()) {
      case L'{':
        return object(depth + 1);
      case L'[':
        return array(depth + 1);
      case L'"':
        return string(nullptr);
      case L't':
        return literal(L"true");
      case L'f':
        return literal(L"false");
      case L'n':
        return literal(L"null");
      // Any other character ends up here too, and number() refuses those that cannot start one,
      // such as the N of NaN.
      default:
        return number();
    }
  }

  // Called with the position on the brace. The empty object is settled before the loop, so inside
  // the loop a member must follow each comma and {"a":1,} fails at the closing brace.
  bool object(int depth) {
    ++at_;
    skip_white();
    if (more() && peek() == L'}') {
      ++at_;
      return true;
    }
    for (;;) {
      skip_white();
      if (!string(nullptr))
        return false;
      skip_white();
      if (!more() || peek() != L':')
        return false;
      ++at_;
      skip_white();
      if (!value(depth))
        return false;
      skip_white();
      if (!more())
        return false;
      if (peek() == L'}') {
        ++at_;
        return true;
      }
      if (peek() != L',')
        return false;
      ++at_;
    }
  }

  // Works as object does: after a comma another value is required, so "[1,]" fails when value()
  // meets the bracket.
  bool array(int depth) {
    ++at_;
    skip_white();
    if (more() && peek() == L']') {
      ++at_;
      return true;
    }
    for (;;) {
      skip_white();
      if (!value(depth))
        return false;
      skip_white();
      if (!more())
        return false;
      if (peek() == L']') {
        ++at_;
        return true;
      }
      if (peek() != L',')
        return false;
      ++at_;
    }
  }

  bool digits() {
    const std::size_t start = at_;
    while (more() && peek() >= L'0' && peek() <= L'9')
      ++at_;
    return at_ > start;
  }

  bool number() {
    if (more() && peek() == L'-')
      ++at_;
    if (!more())
      return false;
    // A leading zero stands alone. For "01" this reads only the 0 and succeeds, and the 1 left
    // over makes the caller fail.
    if (peek() == L'0') {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    if (more() && peek() == L'.') {
      // A point must be followed by a digit, so "1." is refused; the exponent below has the same
      // rule after its optional sign.
      ++at_;
      if (!digits())
        return false;
    }
    if (more() && (peek() == L'e' || peek() == L'E')) {
      ++at_;
      if (more() && (peek() == L'+' || peek() == L'-'))
        ++at_;
      if (!digits())
        return false;
    }
    return true;
  }

  // Reads a string; `decoded` (when given) receives its UTF-16 code units.
  bool string(std::wstring* decoded) {
    if (!more() || peek() != L'"')
      return false;
    ++at_;
    while (more()) {
      const wchar_t c = text_[at_++];
      if (c == L'"')
        return true;
      // Raw control characters are not allowed inside a JSON string; they have to be written as
      // escapes.
      if (c < 0x20)
        return false;
      if (c != L'\\') {
        if (decoded != nullptr)
          decoded->push_back(c);
        continue;
      }
      if (!more())
        return false;
      const wchar_t escape = text_[at_++];
      wchar_t unit = 0;
      switch (escape) {
        case L'"':
        case L'\\':
        case L'/':
          unit = escape;
          break;
        case L'b':
          unit = L'\b';
          break;
        case L'f':
          unit = L'\f';
          break;
        case L'n':
          unit = L'\n';
          break;
        case L'r':
          unit = L'\r';
          break;
        case L't':
          unit = L'\t';
          break;
        case L'u': {
          // The position never exceeds the size, so the subtraction cannot wrap around.
          if (text_.size() - at_ < 4)
            return false;
          unsigned value = 0;
          for (int i = 0; i < 4; ++i) {
            const int digit = hex_digit(text_[at_++]);
            if (digit < 0)
              return false;
            value = value * 16 + static_cast<unsigned>(digit);
          }
          // Each escape gives one UTF-16 unit. Two halves of a pair, escaped one after the other,
          // come to stand side by side and form the character; a lone half is kept.
          unit = static_cast<wchar_t>(value);
          break;
        }
        default:
          return false;
      }
      if (decoded != nullptr)
        decoded->push_back(unit);
    }
    return false;
  }

  std::wstring_view text_;
  std::size_t at_ = 0;
};

void append_escape(std::wstring& out, unsigned unit) {
  static const wchar_t kHex[] = L"0123456789abcdef";
  out += L"\\u";
  // Takes four bits at a time from the top, so 0x1f is written as 0, 0, 1, f with its leading
  // zeros.
  for (int shift = 12; shift >= 0; shift -= 4)
    out += kHex[(unit >> shift) & 0xf];
}

}  // namespace

bool is_json(std::wstring_view text) {
  return Parser(text).whole_value();
}

std::optional<std::wstring> json_string_value(std::wstring_view text) {
  return Parser(text).whole_string();
}

std::wstring json_string_literal(std::wstring_view value) {
  std::wstring out;
  out.reserve(value.size() + 2);
  out += L'"';
  for (std::size_t i = 0; i < value.size(); ++i) {
    const wchar_t c = value[i];
    // A case that writes a short escape continues the outer loop and so skips the surrogate checks
    // below.
    switch (c) {
      case L'"':
        out += L"\\\"";
        continue;
      case L'\\':
        out += L"\\\\";
        continue;
      case L'\b':
        out += L"\\b";
        continue;
      case L'\f':
        out += L"\\f";
        continue;
      case L'\n':
        out += L"\\n";
        continue;
      case L'\r':
        out += L"\\r";
        continue;
      case L'\t':
        out += L"\\t";
        continue;
      default:
        break;
    }
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    const bool low = c >= 0xDC00 && c <= 0xDFFF;
    // A high half followed by a low one is copied as it is, and the extra step of i keeps the low
    // half from being looked at again as a lone one. In the order low, high neither matches here,
    // and both are escaped.
    if (high && i + 1 < value.size() && value[i + 1] >= 0xDC00 && value[i + 1] <= 0xDFFF) {
      out += c;
      out += value[++i];
    } else if (c < 0x20 || high || low || c == 0x2028 || c == 0x2029) {
      append_escape(out, c);
    } else {
      out += c;
    }
  }
  out += L'"';
  return out;
}

}  // namespace standin
