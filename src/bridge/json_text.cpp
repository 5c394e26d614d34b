#include "bridge/json_text.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KELTI_JSON_SSE2 1
#endif

#include "text/utf8.hpp"

namespace kelti::bridge {

namespace {

// The index of the first byte from `at` that may not be copied as it is: a quote, a
// backslash, a control character, DEL or a byte of 0x80 and above; `size` when there is none.
std::size_t plain_run_end(const unsigned char* data, std::size_t at, std::size_t size) {
#ifdef KELTI_JSON_SSE2
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // Compared as signed bytes, "below 0x20" also holds for every byte of 0x80 and above.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  while (size - at >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_or_si128(_mm_cmplt_epi8(bytes, space), _mm_cmpeq_epi8(bytes, del)));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0)
      return at + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    at += 16;
  }
#endif
  while (at < size) {
    const unsigned char c = data[at];
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\')
      return at;
    ++at;
  }
  return size;
}

// Escapes are short; they are gathered here and handed on with the plain runs between
// them, so that a text full of line feeds is not written a few bytes at a time.
class Staging {
 public:
  explicit Staging(ByteSink& sink) : sink_(sink) {}
  ~Staging() = default;

  void put(std::string_view bytes) {
    if (bytes.size() >= kDirect) {
      flush();
      sink_.write(bytes);
      return;
    }
    if (used_ + bytes.size() > buffer_.size())
      flush();
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }

  void flush() {
    if (used_ != 0)
      sink_.write({buffer_.data(), used_});
    used_ = 0;
  }

 private:
  static constexpr std::size_t kDirect = std::size_t{16} * 1024;
  ByteSink& sink_;
  std::array<char, std::size_t{64} * 1024> buffer_;
  std::size_t used_ = 0;
};

constexpr char kHex[] = "0123456789abcdef";

void put_unit(Staging& out, std::uint32_t unit) {
  const char escape[6] = {'\\',
                          'u',
                          kHex[(unit >> 12) & 0xF],
                          kHex[(unit >> 8) & 0xF],
                          kHex[(unit >> 4) & 0xF],
                          kHex[unit & 0xF]};
  out.put({escape, sizeof escape});
}

void put_code_point(Staging& out, char32_t code_point) {
  if (code_point < 0x10000) {
    put_unit(out, code_point);
    return;
  }
  const std::uint32_t offset = code_point - 0x10000;
  put_unit(out, 0xD800 + (offset >> 10));
  put_unit(out, 0xDC00 + (offset & 0x3FF));
}

void put_control(Staging& out, unsigned char c) {
  switch (c) {
    case '"':
      return out.put("\\\"");
    case '\\':
      return out.put("\\\\");
    case '\b':
      return out.put("\\b");
    case '\f':
      return out.put("\\f");
    case '\n':
      return out.put("\\n");
    case '\r':
      return out.put("\\r");
    case '\t':
      return out.put("\\t");
    default:
      return put_unit(out, c);
  }
}

// The C1 controls (NEL among them) and the Unicode line and paragraph separators: JSON lets
// them stand as they are, but a reader that splits its input into lines at them (a
// script's line reader, an editor) would cut an answer in two, and a terminal that honours
// UTF-8 acts on CSI (U+009B) and OSC (U+009D) as on their ESC forms.
bool ends_lines(char32_t code_point) {
  return (code_point >= 0x80 && code_point <= 0x9F) || code_point == 0x2028 || code_point == 0x2029;
}

void write_body(Staging& out, std::string_view text, NonAscii non_ascii) {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t run = 0;  // the start of the bytes that go out as they are
  std::size_t at = 0;
  while (at < size) {
    at = plain_run_end(data, at, size);
    if (at == size)
      break;
    const unsigned char c = data[at];
    if (c == 0x7F) {
      // Written as it is in UTF-8, escaped like the JSON library does in ASCII.
      if (non_ascii == NonAscii::Escaped) {
        out.put(text.substr(run, at - run));
        put_unit(out, c);
        run = at + 1;
      }
      ++at;
      continue;
    }
    if (c < 0x80) {
      out.put(text.substr(run, at - run));
      put_control(out, c);
      run = ++at;
      continue;
    }
    const auto sequence = text::read_utf8_sequence(data + at, size - at);
    if (sequence.status == text::Utf8Sequence::Status::Complete && non_ascii == NonAscii::Raw &&
        !ends_lines(sequence.code_point)) {
      at += sequence.length;  // part of the run
      continue;
    }
    out.put(text.substr(run, at - run));
    if (sequence.status == text::Utf8Sequence::Status::Complete) {
      put_code_point(out, sequence.code_point);
    } else if (non_ascii == NonAscii::Raw) {
      out.put("\xEF\xBF\xBD");
    } else {
      out.put("\\ufffd");
    }
    at += sequence.length;
    run = at;
  }
  out.put(text.substr(run));
}

}  // namespace

void write_json_string(ByteSink& sink, std::string_view text, NonAscii non_ascii) {
  Staging out(sink);
  out.put("\"");
  write_body(out, text, non_ascii);
  out.put("\"");
  out.flush();
}

void write_json_string(ByteSink& sink, const text::TextBlocks& text, NonAscii non_ascii) {
  // Every block holds whole characters, so each is written on its own.
  Staging out(sink);
  out.put("\"");
  for (const auto& block : text.blocks())
    write_body(out, block.view(), non_ascii);
  out.put("\"");
  out.flush();
}

}  // namespace kelti::bridge
