#include "json/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace zuli {
namespace {

// The length of the well-formed sequence at the start of `bytes`, or 0 when it
// starts an ill-formed part; `taken` is then that part's length (at least 1).
std::size_t sequence_at(std::string_view bytes, std::size_t& taken) {
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  taken = 1;
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  while (taken < length && taken < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[taken]);
    const bool fits = taken == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!fits) break;
    ++taken;
  }
  return taken == length ? length : 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII, eight bytes at a time.
    while (i + 8 <= bytes.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes.data() + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i == bytes.size()) break;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t taken = 0;
    if (sequence_at(bytes.substr(i), taken) == 0) return false;
    i += taken;
  }
  return true;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t taken = 0;
    if (sequence_at(bytes.substr(i), taken) == 0) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(bytes.substr(i, taken));
    }
    i += taken;
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}

std::size_t utf8_char_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

}  // namespace zuli
