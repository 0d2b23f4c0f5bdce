/*
 * Puts text on one line by decoding it to code points, collapsing each run of line breaks to one
 * space and dropping other control characters, then encoding it back to UTF-8.
 */
#include "utterance/flatten_line_breaks.hpp"

#include "win32/text.hpp"

namespace zuli {
namespace {

bool is_line_break(char32_t c) {
  return c == U'\n' || c == U'\r' || c == U'\u0085' || c == U'\u2028' || c == U'\u2029';
}

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

std::string flatten_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_break_run = false;
  for (char32_t c : utf8_to_utf32(text)) {
    if (is_line_break(c)) {
      // CRLF gives one space because the LF continues the run that the CR started.
      if (!in_break_run) out.push_back(' ');
      in_break_run = true;
      continue;
    }
    in_break_run = false;
    if (is_control(c)) continue;
    append_utf8(out, c);
  }
  return out;
}

}  // namespace zuli
