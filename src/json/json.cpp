/*
 * Parses JSON text into a Value by way of a tape and writes a Value back as compact JSON. Strings
 * are escaped with a scan that reads eight bytes at a time, after ill-formed UTF-8 is replaced.
 * Doubles take a short-decimal path first, or else the shortest scientific digits reshaped into
 * plain or exponent form. Two helpers reshape objects in place: sort_members_by_name orders
 * members by key, and keep_last_members keeps only the last member of each key.
 */
#include "json/json.hpp"

#include "json/tape.hpp"
#include "json/utf8.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace zuli::json {

// The fallback returns "Syntax" for a value outside the enumerators.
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
  // Only white space may follow the value. For example, "[1]  " parses, while "[1] x" fails as a
  // Syntax error with "trailing characters".
  std::size_t end = skip_white_space(text, r->end_pos);
  if (end < text.size())
    return std::unexpected(
        syntax_error_at(text, end + 1, ErrorCategory::Syntax, "trailing characters"));
  // The tape is read from offset 0, so the whole value starts at entry 0.
  return tape_to_value(tape, 0);
}

namespace {

// 0: written as is; 1: needs an escape.
constexpr std::array<std::uint8_t, 256> make_escape_table() {
  std::array<std::uint8_t, 256> t{};
  // Only control bytes below 0x20, the quote and the backslash are escaped; 0x7f and bytes from
  // 0x80 on pass through as they are.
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
  // Sets the high bit of each zero byte of v; XOR with a repeated quote or backslash turns each
  // such byte into zero.
  auto zero_byte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    // The lowest flagged byte is exact: a byte below 0x20, '"' or '\\'.
    std::uint64_t hits = (w - ones * 0x20) & ~w & highs;
    hits |= zero_byte(w ^ (ones * '"')) | zero_byte(w ^ (ones * '\\'));
    // countr_zero(hits) >> 3 is the index of the lowest flagged byte, which is the first in memory
    // on a little-endian machine. For example, bit 23 gives i + 2.
    if (hits) return i + (std::countr_zero(hits) >> 3);
    i += 8;
  }
  while (i < n && !kNeedsEscape[static_cast<unsigned char>(p[i])]) ++i;
  return i;
}

void write_valid_string_to(std::string& out, std::string_view text) {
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
  // run marks where the next unescaped stretch begins; each stretch is copied whole before its
  // escape.
  std::size_t run = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    out.append(p + run, i - run);
    switch (c) {
      case '"':
        out.append(std::string_view("\\\""));
        break;
      case '\\':
        out.append(std::string_view("\\\\"));
        break;
      case '\b':
        out.append(std::string_view("\\b"));
        break;
      case '\t':
        out.append(std::string_view("\\t"));
        break;
      case '\n':
        out.append(std::string_view("\\n"));
        break;
      case '\f':
        out.append(std::string_view("\\f"));
        break;
      case '\r':
        out.append(std::string_view("\\r"));
        break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
    run = ++i;
    // The search resumes after the escaped byte, so long plain stretches are skipped eight bytes
    // at a time.
    i = find_escape(p, i, n);
  }
  out.append(p + run, n - run);
  out.push_back('"');
}

}  // namespace

void write_string_to(std::string& out, std::string_view text) {
  // Text from outside (names, error texts) may hold bytes that are not UTF-8:
  // each ill-formed part becomes U+FFFD so that the output is always valid.
  if (is_valid_utf8(text)) {
    write_valid_string_to(out, text);
  } else {
    write_valid_string_to(out, utf8_lossy(text));
  }
}

namespace {

// Powers 10^0 to 10^22, each exact as a double; the cap on `most` keeps indexes within this table.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A value from 1e-5 up to 1e15 that is the nearest double to a decimal with
// few digits (1.5, 0.25, 1280.0) is written without the general shortest-digits
// search. With |v| * 10^j below 2^50, rounding v * 10^j finds the integer m
// of any j-digit decimal that reads back as v (their gap is under 1/8), and
// m / 10^j == v checks it exactly; a j-digit decimal also gives a
// (j+1)-digit one, so the fewest digits are found by bisection. Values that
// need more digits are left to the general path.
bool write_short_decimal(std::string& out, double value) {
  const double a = std::fabs(value);
  // The negated comparison also sends NaN to the general path.
  if (!(a >= 1e-5 && a < 1e15)) return false;
  // a < 2^b.
  const int b = static_cast<int>((std::bit_cast<std::uint64_t>(a) >> 52) & 0x7FF) - 1022;
  // The factor is log10(2). For example, b = 1 gives 14, and 2 * 10^14 stays below 2^50.
  int most = static_cast<int>((50 - b) * 0.30102999566398120);  // 2^b * 10^most <= 2^50
  if (most < 0) return false;
  if (most > 22) most = 22;
  std::uint64_t m = 0;
  auto reads_back = [&](int j) {
    const double scaled = a * kPow10[j];
    // Adding 0.5 before the cast rounds to nearest, since a is positive.
    m = static_cast<std::uint64_t>(scaled + 0.5);
    return static_cast<double>(m) / kPow10[j] == a;
  };
  // If even `most` digits do not read back, the value needs the general path.
  if (!reads_back(most)) return false;
  int lo = 0, hi = most;
  // Finds the smallest j that reads back. For 1.5, j = 0 gives m = 2 and fails, while j = 1 gives
  // m = 15 and holds, so lo ends at 1.
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (reads_back(mid))
      hi = mid;
    else
      lo = mid + 1;
  }
  // m is recomputed for lo, since the last probe may have used another j.
  reads_back(lo);
  static constexpr std::uint64_t kIntPow10[] = {1ull,
                                                10ull,
                                                100ull,
                                                1000ull,
                                                10000ull,
                                                100000ull,
                                                1000000ull,
                                                10000000ull,
                                                100000000ull,
                                                1000000000ull,
                                                10000000000ull,
                                                100000000000ull,
                                                1000000000000ull,
                                                10000000000000ull,
                                                100000000000000ull,
                                                1000000000000000ull,
                                                10000000000000000ull,
                                                100000000000000000ull,
                                                1000000000000000000ull,
                                                10000000000000000000ull};
  // kIntPow10 ends at 10^19, the largest power of ten that fits in 64 bits.
  if (lo > 19) return false;
  const std::uint64_t unit = kIntPow10[lo];
  char text[48];
  char* t = text;
  if (value < 0) *t++ = '-';
  // The integer part comes first; the fraction is written right to left into lo slots, so leading
  // zeros remain. For example, 0.05 gives m = 5 and lo = 2, written "0.05"; 1280.0 gives lo = 0,
  // written "1280.0".
  t = std::to_chars(t, text + sizeof text, m / unit).ptr;
  *t++ = '.';
  if (lo == 0) {
    *t++ = '0';
  } else {
    std::uint64_t fraction = m % unit;
    for (int i = lo - 1; i >= 0; --i) {
      t[i] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    t += lo;
  }
  out.append(text, static_cast<std::size_t>(t - text));
  return true;
}

}  // namespace

void write_f64_to(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append(std::string_view("null"));
    return;
  }
  if (value == 0) {
    // The sign of zero is kept, so -0.0 is written "-0.0".
    out.append(std::signbit(value) ? std::string_view("-0.0") : std::string_view("0.0"));
    return;
  }
  if (write_short_decimal(out, value)) return;
  char buf[40];
  // Without a precision, to_chars gives the shortest digits that read back.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  // buf holds [-]d[.ddd]e(+|-)xx with the shortest digits that read back.
  const char* p = buf;
  const char* end = r.ptr;
  char text[64];
  char* t = text;
  if (*p == '-') {
    *t++ = '-';
    ++p;
  }
  char digits[24];
  std::size_t count = 0;
  // Collects the digits without the point; for example, "1.2345e+01" gives digits "12345" and
  // exponent 1.
  digits[count++] = *p++;
  if (*p == '.') {
    ++p;
    while (*p != 'e') digits[count++] = *p++;
  }
  ++p;  // 'e'
  const bool exp_negative = *p++ == '-';
  int exponent = 0;
  while (p < end) exponent = exponent * 10 + (*p++ - '0');
  if (exp_negative) exponent = -exponent;

  // Exponents from -5 to 15 are written plainly, and any others in exponent form. For example,
  // digits "123" with exponent 5 give "123000.0", digits "12345" with exponent 1 give "12.345",
  // and digits "12" with exponent -3 give "0.0012".
  if (exponent >= -5 && exponent < 16) {
    if (exponent >= 0) {
      const std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
      if (count <= int_len) {
        std::memcpy(t, digits, count);
        t += count;
        std::memset(t, '0', int_len - count);
        t += int_len - count;
        *t++ = '.';
        *t++ = '0';
      } else {
        std::memcpy(t, digits, int_len);
        t += int_len;
        *t++ = '.';
        std::memcpy(t, digits + int_len, count - int_len);
        t += count - int_len;
      }
    } else {
      *t++ = '0';
      *t++ = '.';
      const auto zeros = static_cast<std::size_t>(-exponent - 1);
      std::memset(t, '0', zeros);
      t += zeros;
      std::memcpy(t, digits, count);
      t += count;
    }
  } else {
    *t++ = digits[0];
    if (count > 1) {
      *t++ = '.';
      std::memcpy(t, digits + 1, count - 1);
      t += count - 1;
    }
    *t++ = 'e';
    *t++ = exponent < 0 ? '-' : '+';
    t = std::to_chars(t, text + sizeof text, exponent < 0 ? -exponent : exponent).ptr;
  }
  out.append(text, static_cast<std::size_t>(t - text));
}

namespace {

// Writes compact JSON with no spaces; object members keep their stored order, and keys are escaped
// like any string.
void write_value(std::string& out, const Value& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out.append(std::string_view("null"));
        } else if constexpr (std::is_same_v<T, bool>) {
          out.append(v ? std::string_view("true") : std::string_view("false"));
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
  // Only an initial capacity; the string grows as needed.
  out.reserve(128);
  write_value(out, value);
  return out;
}

void sort_members_by_name(Value& value) {
  // Values reach here from the reader (at most 128 levels) or from record
  // descriptions, so the nesting is shallow enough for plain recursion.
  if (value.is_array()) {
    for (auto& item : value.as_array()) sort_members_by_name(item);
  } else if (value.is_object()) {
    auto& members = value.as_object();
    // The stable sort compares keys as strings and keeps members with equal keys in their original
    // order.
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.first < b.first; });
    for (auto& member : members) sort_members_by_name(member.second);
  }
}

void keep_last_members(Value& value) {
  if (value.is_array()) {
    for (auto& item : value.as_array()) keep_last_members(item);
  } else if (value.is_object()) {
    auto& members = value.as_object();
    std::unordered_set<std::string_view> later;
    std::vector<bool> keep(members.size(), false);
    // Walking from the end, a key's first insert is its last occurrence. For example,
    // {"a":1,"b":2,"a":3} keeps b and the second a, in that order.
    for (std::size_t i = members.size(); i-- > 0;) keep[i] = later.insert(members[i].first).second;
    Object kept;
    // The set holds one entry for each distinct key, which is exactly the number of members kept.
    kept.reserve(later.size());
    for (std::size_t i = 0; i < members.size(); ++i)
      if (keep[i]) kept.push_back(std::move(members[i]));
    members = std::move(kept);
    // Nested values are cleaned after their parent, so dropped duplicates are never walked.
    for (auto& member : members) keep_last_members(member.second);
  }
}

}  // namespace zuli::json
