#include "json/json.hpp"

#include "json/tape.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zuli::json {

std::string_view category_name(ErrorCategory category) {
  switch (category) {
    case ErrorCategory::Syntax:
      return "Syntax";
    case ErrorCategory::Data:
      return "Data";
    case ErrorCategory::Eof:
      return "Eof";
  }
  return "Syntax";
}

std::expected<Value, Error> parse(std::string_view text) {
  Tape tape;
  auto r = read_tape(text, 0, tape);
  if (!r) return std::unexpected(std::move(r.error()));
  std::size_t end = skip_white_space(text, r->end_pos);
  if (end < text.size())
    return std::unexpected(
        syntax_error_at(text, end + 1, ErrorCategory::Syntax, "trailing characters"));
  return tape_to_value(tape, 0);
}

namespace {

// 0: written as is; 1: needs an escape.
constexpr std::array<std::uint8_t, 256> make_escape_table() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  return t;
}
constexpr auto kNeedsEscape = make_escape_table();

void write_value(std::string& out, const Value& value);

}  // namespace

namespace {

// The offset of the first byte from `i` on that must be escaped, or n.
inline std::size_t find_escape(const char* p, std::size_t i, std::size_t n) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  auto zero_byte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    // The lowest flagged byte is exact: a byte below 0x20, '"' or '\\'.
    std::uint64_t hits = (w - ones * 0x20) & ~w & highs;
    hits |= zero_byte(w ^ (ones * '"')) | zero_byte(w ^ (ones * '\\'));
    if (hits) return i + (std::countr_zero(hits) >> 3);
    i += 8;
  }
  while (i < n && !kNeedsEscape[static_cast<unsigned char>(p[i])]) ++i;
  return i;
}

}  // namespace

void write_string_to(std::string& out, std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = find_escape(p, 0, n);
  if (i == n) {
    // Nothing to escape: the quotes and the text in one step.
    const std::size_t at = out.size();
    out.resize(at + n + 2);
    char* d = out.data() + at;
    d[0] = '"';
    std::memcpy(d + 1, p, n);
    d[n + 1] = '"';
    return;
  }
  out.push_back('"');
  std::size_t run = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    out.append(p + run, i - run);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
    run = ++i;
    i = find_escape(p, i, n);
  }
  out.append(p + run, n - run);
  out.push_back('"');
}

void write_f64_to(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  if (value == 0) {
    out.append(std::signbit(value) ? "-0.0" : "0.0");
    return;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  // buf holds [-]d[.ddd]e(+|-)xx with the shortest digits that read back.
  const char* p = buf;
  const char* end = r.ptr;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[24];
  std::size_t count = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[count++] = *p;
    ++p;
  }
  ++p;  // 'e'
  bool exp_negative = *p == '-';
  ++p;
  int exponent = 0;
  std::from_chars(p, end, exponent);
  if (exp_negative) exponent = -exponent;

  if (exponent >= -5 && exponent < 16) {
    if (exponent >= 0) {
      std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
      if (count <= int_len) {
        out.append(digits, count);
        out.append(int_len - count, '0');
        out.append(".0");
      } else {
        out.append(digits, int_len);
        out.push_back('.');
        out.append(digits + int_len, count - int_len);
      }
    } else {
      out.append("0.");
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits, count);
    }
    return;
  }
  out.push_back(digits[0]);
  if (count > 1) {
    out.push_back('.');
    out.append(digits + 1, count - 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  char ebuf[8];
  auto er = std::to_chars(ebuf, ebuf + sizeof ebuf, std::abs(exponent));
  out.append(ebuf, er.ptr);
}

namespace {

void write_value(std::string& out, const Value& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out.append("null");
        } else if constexpr (std::is_same_v<T, bool>) {
          out.append(v ? "true" : "false");
        } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>) {
          char buf[24];
          auto r = std::to_chars(buf, buf + sizeof buf, v);
          out.append(buf, r.ptr);
        } else if constexpr (std::is_same_v<T, double>) {
          write_f64_to(out, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          write_string_to(out, v);
        } else if constexpr (std::is_same_v<T, Array>) {
          out.push_back('[');
          bool first = true;
          for (const auto& item : v) {
            if (!first) out.push_back(',');
            first = false;
            write_value(out, item);
          }
          out.push_back(']');
        } else {
          out.push_back('{');
          bool first = true;
          for (const auto& [key, item] : v) {
            if (!first) out.push_back(',');
            first = false;
            write_string_to(out, key);
            out.push_back(':');
            write_value(out, item);
          }
          out.push_back('}');
        }
      },
      value.storage());
}

}  // namespace

void write_to(std::string& out, const Value& value) {
  write_value(out, value);
}

std::string write(const Value& value) {
  std::string out;
  out.reserve(128);
  write_value(out, value);
  return out;
}

}  // namespace zuli::json
