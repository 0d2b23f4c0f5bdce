/*
 * Turns JSON text into a flat tape of nodes in one pass and offers the helpers built around it.
 * read_tape makes a Reader whose run method walks the text with its own stack of frames and jumps
 * between labels instead of recursing. Scalars are appended by the read_* methods, while
 * containers are pushed when they open and get their size and next index when they close. Hooks
 * are called only for the outermost container, and every error gets its line and column from
 * syntax_error_at. tape_to_value rebuilds a Value from nodes, and scan_plain_strings must approve
 * an array before append_plain_strings copies it.
 */
#include "json/tape.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace zuli::json {

namespace {

// Each of these is reported at the very end of the text, with the Eof category.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";

// Bytes a string can hold without further thought: printable ASCII other than
// the quote and the backslash.
constexpr std::array<bool, 256> make_plain_table() {
  std::array<bool, 256> t{};
  // 0x7F is included, as attention_mask also lets it through, so the table and the eight-byte scan
  // stop at the same bytes.
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = false;
  t['\\'] = false;
  return t;
}
constexpr auto kPlain = make_plain_table();

inline bool is_ws(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A mask whose lowest set bit marks the first of the eight bytes that needs a
// closer look (below 0x20, '"', '\\' or 0x80 and above); 0 when none does.
// Bits above the first may be spurious; the first one is exact.
inline std::uint64_t attention_mask(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  // Subtracting 0x20 from every byte borrows into a byte's high bit when the byte is below 0x20,
  // and `& ~w` drops bytes whose high bit was already set. Borrows carried into the next byte make
  // the higher flags unreliable.
  std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  // XOR turns every quote byte into zero, which has_zero then flags the same way; the backslash
  // below works alike.
  std::uint64_t quote = has_zero(w ^ (ones * '"'));
  std::uint64_t backslash = has_zero(w ^ (ones * '\\'));
  // Every byte of 0x80 or more is flagged, so UTF-8 always goes to the slower checks.
  return below_space | quote | backslash | (w & highs);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The caller passes a code point that is not a surrogate and is at most 0x10FFFF. For example,
// 0xE9 gives 0xC3 0xA9, and 0x1F600 gives F0 9F 98 80.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Advances over bytes that need no thought (printable ASCII but '"' and
// '\\'), eight at a time where it can.
inline std::size_t skip_plain(const char* p, std::size_t pos, std::size_t n) {
  while (pos + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, p + pos, 8);
    // The flagged byte's bits hold the lowest set bit, and its bit index shifted right by 3 is the
    // byte offset: bit 23 gives 2.
    if (std::uint64_t mask = attention_mask(w)) return pos + (std::countr_zero(mask) >> 3);
    pos += 8;
  }
  while (pos < n && kPlain[static_cast<unsigned char>(p[pos])]) ++pos;
  return pos;
}

class Reader {
 public:
  // The tape is held by reference, and plain strings point into `text`, so the text must outlive
  // the tape.
  Reader(std::string_view text, Tape& tape, TapeHooks* hooks)
      : p_(text.data()), n_(text.size()), text_(text), tape_(tape), hooks_(hooks) {}

  std::expected<TapeResult, Error> run(std::size_t pos);

 private:
  // One open container: its node index, the values read in it so far and, for an object, the key
  // node of the current member.
  struct Frame {
    std::uint32_t node;
    std::uint32_t count;
    std::uint32_t key;  // key node of the member being read (objects)
    bool object;
    bool watched;  // the member being read is reported to the hooks
  };

  // Counting the offending byte as read puts the column on it; a fault at the first byte of a line
  // gives column 1.
  Error fail_at(std::size_t pos, std::string_view message,
                ErrorCategory category = ErrorCategory::Syntax) const {
    // The offending byte counts as read.
    return syntax_error_at(text_, std::min(n_, pos + 1), category, message);
  }
  Error eof(std::string_view message) const {
    return syntax_error_at(text_, n_, ErrorCategory::Eof, message);
  }

  std::size_t skip_ws(std::size_t pos) const {
    while (pos < n_ && is_ws(p_[pos])) ++pos;
    return pos;
  }

  // The index is returned rather than a reference, because emplace_back may reallocate and
  // invalidate references. `next` is already right for a scalar.
  [[gnu::always_inline]] std::uint32_t push(NodeKind kind) {
    auto index = static_cast<std::uint32_t>(tape_.nodes.size());
    Node& n = tape_.nodes.emplace_back();
    n.kind = kind;
    n.next = index + 1;  // containers are fixed up when they close
    return index;
  }

  // The common string: printable ASCII without escapes, read in place. False
  // (nothing read) when the string needs the full reader, which goes on from
  // `scanned`.
  [[gnu::always_inline]] bool read_plain_string(std::size_t& pos, std::size_t& scanned) {
    const std::size_t start = pos + 1;
    scanned = skip_plain(p_, start, n_);
    // The scan stopped at a backslash, a control byte, a byte of 0x80 or more, or the end.
    // `scanned` keeps the progress so read_string need not scan those bytes again.
    if (scanned >= n_ || p_[scanned] != '"') return false;
    Node& n = tape_.nodes[push(NodeKind::String)];
    // The string is not copied: the node points into the caller's text.
    n.str = p_ + start;
    n.size = static_cast<std::uint32_t>(scanned - start);
    pos = scanned + 1;
    return true;
  }

  std::optional<Error> read_string(std::size_t& pos, std::size_t scanned);
  std::optional<Error> read_escaped(std::size_t start, std::size_t& pos, std::uint32_t node);
  std::optional<Error> check_utf8(std::size_t& pos) const;
  std::optional<Error> read_number(std::size_t& pos);
  std::optional<Error> read_literal(std::size_t& pos, std::string_view word, NodeKind kind);

  const char* p_;
  std::size_t n_;
  std::string_view text_;
  Tape& tape_;
  TapeHooks* hooks_;
};

// Validates one multi-byte UTF-8 sequence starting at pos; advances past it.
std::optional<Error> Reader::check_utf8(std::size_t& pos) const {
  // Only lead bytes 0xC2 to 0xF4 are accepted, which excludes C0, C1, F5 and above, and stray
  // continuation bytes. The limits on the second byte exclude overlong forms (E0, F0) and
  // surrogates (ED), and keep F4 sequences below 0x110000.
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(p_[i]); };
  unsigned char c = b(pos);
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return fail_at(pos, "invalid unicode code point");
  }
  for (std::size_t i = 1; i < len; ++i) {
    // A sequence cut off by the end of the text is an Eof error, not a Syntax one.
    if (pos + i >= n_) return eof(kEofString);
    unsigned char d = b(pos + i);
    // Only the second byte has the narrowed range; later bytes need any continuation byte.
    unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (d < l || d > h) return fail_at(pos + i, "invalid unicode code point");
  }
  pos += len;
  return std::nullopt;
}

// Steps over one two- or three-byte UTF-8 sequence of the common, unrestricted
// kinds; anything else is left to the full check.
inline bool skip_common_utf8(const char* p, std::size_t& pos, std::size_t n) {
  // Lead bytes E0 and ED restrict their second byte, and four-byte sequences need checks of their
  // own, so they are refused here and go to check_utf8. On false, pos is left unchanged.
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(p[i]); };
  unsigned char c = b(pos);
  if (c >= 0xC2 && c <= 0xDF) {
    if (pos + 1 < n && (b(pos + 1) & 0xC0) == 0x80) {
      pos += 2;
      return true;
    }
    return false;
  }
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    if (pos + 2 < n && (b(pos + 1) & 0xC0) == 0x80 && (b(pos + 2) & 0xC0) == 0x80) {
      pos += 3;
      return true;
    }
  }
  return false;
}

std::optional<Error> Reader::read_string(std::size_t& pos, std::size_t scanned) {
  // p_[pos] == '"'; the bytes before `scanned` need no thought.
  std::size_t start = ++pos;
  pos = scanned;
  for (;;) {
    pos = skip_plain(p_, pos, n_);
    if (pos >= n_) return eof(kEofString);
    char c = p_[pos];
    if (c == '"') {
      std::uint32_t node = push(NodeKind::String);
      tape_.nodes[node].str = p_ + start;
      tape_.nodes[node].size = static_cast<std::uint32_t>(pos - start);
      ++pos;
      return std::nullopt;
    }
    if (c == '\\') {
      // The node is pushed before decoding so the string's index is fixed. read_escaped begins at
      // the backslash and copies `start..pos` as it stands first.
      std::uint32_t node = push(NodeKind::String);
      return read_escaped(start, pos, node);
    }
    if (static_cast<unsigned char>(c) < 0x20)
      return fail_at(pos, "control character (\\u0000-\\u001F) found while parsing a string");
    if (!skip_common_utf8(p_, pos, n_)) {
      if (auto e = check_utf8(pos)) return e;
    }
  }
}

std::optional<Error> Reader::read_escaped(std::size_t start, std::size_t& pos, std::uint32_t node) {
  std::string& out = tape_.scratch;
  // Decoded text is never longer than its source, so one reservation keeps
  // every pointer into the buffer valid for the whole read.
  if (out.capacity() < n_) out.reserve(n_);
  // Escaped strings from earlier values share scratch; this string's bytes begin at out_start.
  std::size_t out_start = out.size();
  // [run, pos) is text still to be copied as it stands.
  std::size_t run = start;
  for (;;) {
    pos = skip_plain(p_, pos, n_);
    if (pos >= n_) return eof(kEofString);
    char c = p_[pos];
    if (c == '"') {
      out.append(p_ + run, pos - run);
      ++pos;
      break;
    }
    if (c == '\\') {
      out.append(p_ + run, pos - run);
      ++pos;
      if (pos >= n_) return eof(kEofString);
      // `e` is the escape letter, and pos is now just past it.
      char e = p_[pos++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          // Reads exactly four hex digits of either case and advances past them: "00e9" gives
          // 0xE9.
          auto read_hex4 = [&](std::uint32_t& v) -> std::optional<Error> {
            v = 0;
            for (int i = 0; i < 4; ++i) {
              if (pos >= n_) return eof(kEofString);
              int h = hex_value(p_[pos]);
              if (h < 0) return fail_at(pos, "invalid escape");
              v = v * 16 + static_cast<std::uint32_t>(h);
              ++pos;
            }
            return std::nullopt;
          };
          std::uint32_t cp = 0;
          if (auto err = read_hex4(cp)) return err;
          if (cp >= 0xDC00 && cp <= 0xDFFF)
            return fail_at(pos - 1, "lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // Fewer than two bytes remain after the escape. The end of the text, or a final
            // backslash, counts as Eof; any other last byte is a syntax error.
            if (pos + 1 >= n_) {
              if (pos >= n_ || p_[pos] == '\\') return eof(kEofString);
              return fail_at(pos, "unexpected end of hex escape");
            }
            if (p_[pos] != '\\' || p_[pos + 1] != 'u')
              return fail_at(pos, "unexpected end of hex escape");
            pos += 2;
            std::uint32_t low = 0;
            if (auto err = read_hex4(low)) return err;
            if (low < 0xDC00 || low > 0xDFFF)
              return fail_at(pos - 1, "lone leading surrogate in hex escape");
            // The pair joins into one code point: D83D and DE00 give 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return fail_at(pos - 1, "invalid escape");
      }
      // Plain copying resumes just past the escape.
      run = pos;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20)
      return fail_at(pos, "control character (\\u0000-\\u001F) found while parsing a string");
    if (!skip_common_utf8(p_, pos, n_)) {
      if (auto e = check_utf8(pos)) return e;
    }
  }
  Node& n = tape_.nodes[node];
  // The string points into scratch, which the reservation above keeps from moving.
  n.str = out.data() + out_start;
  n.size = static_cast<std::uint32_t>(out.size() - out_start);
  return std::nullopt;
}

// The word is compared byte by byte, so a cut-off word such as "tru" at the end is Eof, and a
// mismatch is reported at its first wrong byte. The byte after the word is judged by the caller.
std::optional<Error> Reader::read_literal(std::size_t& pos, std::string_view word, NodeKind kind) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (pos + i >= n_) return eof(kEofValue);
    if (p_[pos + i] != word[i]) return fail_at(pos + i, "expected ident");
  }
  pos += word.size();
  push(kind);
  return std::nullopt;
}

// The grammar is an optional minus, then 0 or digits without a leading zero, an optional fraction
// and an optional exponent. An integer that fits becomes U64 or I64; anything else is parsed again
// as a double.
std::optional<Error> Reader::read_number(std::size_t& pos) {
  std::size_t start = pos;
  bool negative = false;
  if (p_[pos] == '-') {
    negative = true;
    ++pos;
  }
  if (pos >= n_) return eof(kEofValue);
  std::uint64_t mantissa = 0;
  bool overflow = false;
  if (p_[pos] == '0') {
    ++pos;
    // A leading zero may not be followed by a digit, so "01" fails.
    if (pos < n_ && is_digit(p_[pos])) return fail_at(pos, "invalid number");
  } else if (is_digit(p_[pos])) {
    while (pos < n_ && is_digit(p_[pos])) {
      std::uint64_t d = static_cast<std::uint64_t>(p_[pos] - '0');
      // The test runs before the multiplication. A later wrap of mantissa does no harm, since
      // overflow sends the number to the float path: 18446744073709551616 takes that path.
      if (mantissa > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      mantissa = mantissa * 10 + d;
      ++pos;
    }
  } else {
    return fail_at(pos, "invalid number");
  }
  bool is_float = false;
  if (pos < n_ && p_[pos] == '.') {
    is_float = true;
    ++pos;
    if (pos >= n_) return eof(kEofValue);
    if (!is_digit(p_[pos])) return fail_at(pos, "invalid number");
    while (pos < n_ && is_digit(p_[pos])) ++pos;
  }
  if (pos < n_ && (p_[pos] == 'e' || p_[pos] == 'E')) {
    is_float = true;
    ++pos;
    if (pos < n_ && (p_[pos] == '+' || p_[pos] == '-')) ++pos;
    if (pos >= n_) return eof(kEofValue);
    if (!is_digit(p_[pos])) return fail_at(pos, "invalid number");
    while (pos < n_ && is_digit(p_[pos])) ++pos;
  }
  if (!is_float && !overflow) {
    if (!negative) {
      std::uint32_t node = push(NodeKind::U64);
      tape_.nodes[node].u64 = mantissa;
      return std::nullopt;
    }
    // Negating 2^63 as an int64 would overflow, so the smallest int64 is set directly.
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    // "-0" has mantissa 0, so it falls to the float path and keeps its sign.
    if (mantissa != 0 && mantissa <= kMinMagnitude) {
      std::uint32_t node = push(NodeKind::I64);
      tape_.nodes[node].i64 = mantissa == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                        : -static_cast<std::int64_t>(mantissa);
      return std::nullopt;
    }
    // -0 and integers beyond 64 bits are floating-point numbers.
  }
  double value = 0;
  // The span includes the minus sign, and the whole of it must be consumed.
  auto [ptr, ec] = std::from_chars(p_ + start, p_ + pos, value);
  // std::from_chars gives this error both for values too large and for values too small, so the
  // text itself is examined below.
  if (ec == std::errc::result_out_of_range) {
    // Tell a magnitude too large from one too small: the decimal exponent of
    // the first significant digit decides.
    long long int_digits = 0, first_nonzero = -1, frac_index = 0;
    bool in_fraction = false;
    std::size_t i = start + (negative ? 1 : 0);
    for (; i < pos && p_[i] != 'e' && p_[i] != 'E'; ++i) {
      if (p_[i] == '.') {
        in_fraction = true;
        continue;
      }
      if (in_fraction) {
        if (first_nonzero < 0 && p_[i] != '0') first_nonzero = -(frac_index + 1);
        ++frac_index;
      } else {
        if (first_nonzero < 0 && p_[i] != '0') first_nonzero = int_digits + 1;  // 1-based
        ++int_digits;
      }
    }
    long long lead = first_nonzero > 0 ? int_digits - first_nonzero : first_nonzero;
    long long exponent = 0;
    if (i < pos) {
      ++i;
      bool exp_negative = false;
      if (p_[i] == '+' || p_[i] == '-') exp_negative = p_[i++] == '-';
      for (; i < pos; ++i) {
        // The exponent stops growing at a million, so very long exponents cannot overflow.
        if (exponent < 1000000) exponent = exponent * 10 + (p_[i] - '0');
      }
      if (exp_negative) exponent = -exponent;
    }
    long long magnitude = exponent + lead;
    // A positive magnitude means too large, e.g. 1e400 gives 0 + 400. Otherwise the number
    // underflows to a zero of its sign: -1e-400 becomes -0.0.
    if (magnitude > 0) return fail_at(pos - 1, "number out of range");
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != p_ + pos) {
    return fail_at(pos - 1, "invalid number");
  }
  std::uint32_t node = push(NodeKind::F64);
  tape_.nodes[node].f64 = value;
  return std::nullopt;
}

std::expected<TapeResult, Error> Reader::run(std::size_t pos) {
  // Offsets and sizes in nodes are 32-bit, so longer text is refused as an Eof error at its end.
  if (n_ >= std::numeric_limits<std::uint32_t>::max()) return std::unexpected(eof(kEofValue));
  // Frames live in this fixed array, not in recursion. The check below allows at most kMaxDepth -
  // 1 open containers.
  Frame stack[kMaxDepth];
  std::size_t depth = 0;
  TapeResult result;
  std::optional<Error> err;
  char c = 0;

// Reads one value at pos. A scalar goes on to after_value; a container pushes a frame and goes to
// key, element or close.
value:
  pos = skip_ws(pos);
  if (pos >= n_) return std::unexpected(eof(kEofValue));
  c = p_[pos];
  switch (c) {
    case '{':
    case '[': {
      if (depth + 1 >= kMaxDepth) return std::unexpected(fail_at(pos, "recursion limit exceeded"));
      bool object = c == '{';
      std::uint32_t node = push(object ? NodeKind::Object : NodeKind::Array);
      stack[depth++] = Frame{node, 0, 0, object, false};
      ++pos;
      pos = skip_ws(pos);
      if (pos >= n_) return std::unexpected(eof(object ? kEofObject : kEofList));
      // An empty container closes at once, without reading a key or an element.
      if (p_[pos] == (object ? '}' : ']')) goto close;
      if (object) goto key;
      goto element;
    }
    case '"': {
      std::size_t scanned = 0;
      if (read_plain_string(pos, scanned)) break;
      err = read_string(pos, scanned);
      break;
    }
    case 't':
      err = read_literal(pos, "true", NodeKind::True);
      break;
    case 'f':
      err = read_literal(pos, "false", NodeKind::False);
      break;
    case 'n':
      err = read_literal(pos, "null", NodeKind::Null);
      break;
    default:
      if (c == '-' || is_digit(c)) {
        err = read_number(pos);
        break;
      }
      return std::unexpected(fail_at(pos, "expected value"));
  }
  if (err) return std::unexpected(std::move(*err));

after_value:
  // The outermost value is complete. Bytes after it are left to the caller.
  if (depth == 0) {
    result.end_pos = pos;
    return result;
  }
  {
    Frame& f = stack[depth - 1];
    ++f.count;
    // Hooks see only the outermost container. A member's value node follows its key node, hence
    // f.key + 1.
    if (depth == 1 && hooks_) {
      if (f.object) {
        if (f.watched) {
          f.watched = false;
          if (auto e = hooks_->after_member(tape_, f.key, f.key + 1, pos))
            return std::unexpected(std::move(*e));
        }
      } else if (f.count == 1) {
        // The first element of an array is the node just after the array's own.
        if (auto e = hooks_->after_first_element(tape_, f.node + 1, pos))
          return std::unexpected(std::move(*e));
      }
    }
    pos = skip_ws(pos);
    if (pos >= n_) return std::unexpected(eof(f.object ? kEofObject : kEofList));
    c = p_[pos];
    char closer = f.object ? '}' : ']';
    if (c == closer) goto close;
    if (c != ',')
      return std::unexpected(
          fail_at(pos, f.object ? "expected `,` or `}`" : "expected `,` or `]`"));
    ++pos;
    pos = skip_ws(pos);
    if (pos >= n_) return std::unexpected(eof(kEofValue));
    // A comma directly before the closing bracket is refused.
    if (p_[pos] == closer) return std::unexpected(fail_at(pos, "trailing comma"));
    if (f.object) goto key;
    goto element;
  }

element:
  // The count is still 0, so this is the outermost array's first element.
  if (depth == 1 && hooks_ && stack[0].count == 0) {
    if (auto e = hooks_->before_first_element(pos)) return std::unexpected(std::move(*e));
  }
  goto value;

key:
  if (p_[pos] != '"') return std::unexpected(fail_at(pos, "key must be a string"));
  {
    // The key string will get the next index, whichever string reader pushes it.
    std::uint32_t key_node = static_cast<std::uint32_t>(tape_.nodes.size());
    std::size_t scanned = 0;
    if (!read_plain_string(pos, scanned)) {
      if (auto e = read_string(pos, scanned)) return std::unexpected(std::move(*e));
    }
    stack[depth - 1].key = key_node;
    pos = skip_ws(pos);
    if (pos >= n_) return std::unexpected(eof(kEofObject));
    if (p_[pos] != ':') return std::unexpected(fail_at(pos, "expected `:`"));
    ++pos;
    if (depth == 1 && hooks_) {
      // vpos is where the value starts after white space; pos stays at the colon's end for the
      // value reader.
      std::size_t vpos = skip_ws(pos);
      if (same_text(hooks_->watched_key(), tape_.nodes[key_node].text())) {
        stack[0].watched = true;
        if (auto e = hooks_->before_member(tape_, key_node, vpos))
          return std::unexpected(std::move(*e));
      } else if (auto end = hooks_->take_member(tape_, key_node, vpos)) {
        push(NodeKind::Taken);
        pos = *end;
        goto after_value;
      }
    }
  }
  goto value;

close : {
  // Size and next are filled in only now. next is the first index after everything inside the
  // container.
  Frame& f = stack[--depth];
  Node& n = tape_.nodes[f.node];
  n.size = f.count;
  n.next = static_cast<std::uint32_t>(tape_.nodes.size());
  // Each close overwrites this, so once the outermost container closes, it holds that container's
  // bracket.
  result.close_pos = pos;
  ++pos;
  goto after_value;
}
}

}  // namespace

Error syntax_error_at(std::string_view text, std::size_t consumed, ErrorCategory category,
                      std::string_view message) {
  consumed = std::min(consumed, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < consumed; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::size_t column = consumed - line_start;
  Error e;
  e.category = category;
  e.line = line;
  e.column = column;
  e.text.reserve(message.size() + 32);
  e.text.append(message);
  e.text.append(" at line ");
  e.text.append(std::to_string(line));
  e.text.append(" column ");
  e.text.append(std::to_string(column));
  return e;
}

// By default no member is taken, so the tape reads every value itself.
std::optional<std::size_t> TapeHooks::take_member(const Tape&, std::uint32_t, std::size_t) {
  return std::nullopt;
}

// Checks the whole array without copying anything and counts its strings. Any escape, control
// byte, byte of 0x80 or more, or other value type gives nothing.
std::optional<PlainStrings> scan_plain_strings(std::string_view text, std::size_t pos) {
  const char* p = text.data();
  const std::size_t n = text.size();
  if (pos >= n || p[pos] != '[') return std::nullopt;
  pos = skip_white_space(text, pos + 1);
  PlainStrings found;
  if (pos < n && p[pos] == ']') {
    found.end_pos = pos + 1;
    return found;
  }
  for (;;) {
    if (pos >= n || p[pos] != '"') return std::nullopt;
    const std::size_t close = skip_plain(p, pos + 1, n);
    if (close >= n || p[close] != '"') return std::nullopt;
    ++found.count;
    pos = close + 1;
    // White space is skipped only when the byte is not already the expected comma.
    if (pos < n && p[pos] != ',') pos = skip_white_space(text, pos);
    if (pos >= n) return std::nullopt;
    if (p[pos] == ']') {
      found.end_pos = pos + 1;
      return found;
    }
    if (p[pos] != ',') return std::nullopt;
    ++pos;
    if (pos < n && p[pos] != '"') pos = skip_white_space(text, pos);
  }
}

// Nothing is checked again: count and pos must be the ones scan_plain_strings accepted for this
// same text.
void append_plain_strings(std::string_view text, std::size_t pos, std::size_t count,
                          std::vector<std::string>& out) {
  const char* p = text.data();
  const std::size_t n = text.size();
  out.reserve(out.size() + count);
  pos = skip_white_space(text, pos + 1);  // past '['
  for (std::size_t k = 0; k < count; ++k) {
    // p[pos] is the opening quote; the next quote closes the string.
    const std::size_t close = skip_plain(p, pos + 1, n);
    out.emplace_back(p + pos + 1, close - pos - 1);
    // The first skip lands on the comma or the closing bracket, and the second on the next opening
    // quote. After the last string it simply passes the bracket.
    pos = skip_white_space(text, close + 1);  // at ',' or ']'
    pos = skip_white_space(text, pos + 1);    // at the next '"'
  }
}

std::size_t skip_white_space(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_ws(text[pos])) ++pos;
  return pos;
}

std::expected<TapeResult, Error> read_tape(std::string_view text, std::size_t pos, Tape& tape,
                                           TapeHooks* hooks) {
  Reader reader(text, tape, hooks);
  return reader.run(pos);
}

// Recursion follows the nesting, which reading has limited to kMaxDepth. `next` skips over a whole
// nested value in one step.
Value tape_to_value(const Tape& tape, std::uint32_t index) {
  const Node& n = tape[index];
  switch (n.kind) {
    case NodeKind::Null:
      return Value(nullptr);
    case NodeKind::False:
      return Value(false);
    case NodeKind::True:
      return Value(true);
    case NodeKind::U64:
      return Value(static_cast<unsigned long long>(n.u64));
    case NodeKind::I64: {
      Value v;
      v.storage() = n.i64;
      return v;
    }
    case NodeKind::F64:
      return Value(n.f64);
    case NodeKind::String:
      return Value(std::string(n.text()));
    case NodeKind::Array: {
      Array a;
      a.reserve(n.size);
      for (std::uint32_t i = index + 1; i < n.next; i = tape[i].next)
        a.push_back(tape_to_value(tape, i));
      return Value(std::move(a));
    }
    case NodeKind::Object: {
      Object o;
      o.reserve(n.size);
      // Each member is a key node followed by its value. The next key sits at the value's next
      // index.
      for (std::uint32_t i = index + 1; i < n.next;) {
        std::string key(tape[i].text());
        std::uint32_t v = i + 1;
        o.emplace_back(std::move(key), tape_to_value(tape, v));
        i = tape[v].next;
      }
      return Value(std::move(o));
    }
    case NodeKind::Taken:
      // A Taken node gives a default Value.
      break;  // only a hook knows the value
  }
  return Value();
}

}  // namespace zuli::json
