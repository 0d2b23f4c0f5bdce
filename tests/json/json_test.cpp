/*
 * Tests the JSON writer and parser. It covers how doubles, strings and objects are written, how
 * text is parsed into u64, i64, double, string, array and object values, and which errors come
 * back for bad input, with category, line and column. The writer's number output is checked
 * against fixed forms, and against reference_f64 (built on std::to_chars) over random and edge
 * values. Several tests parse what the writer produced to show that the two agree. Objects keep
 * member order and repeated keys in both directions.
 */
#include "json/json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace zuli::json {
namespace {

// Writes one double through write_f64_to into a fresh string.
std::string f64(double v) {
  std::string out;
  write_f64_to(out, v);
  return out;
}

// Whole values keep a .0. A decimal exponent from -5 to 15 is written positionally, and any other
// in exponent form with an explicit sign and no leading zeros. The shortest digits that read back
// are used, -0.0 keeps its sign, and NaN and both infinities become null.
TEST(JsonWrite, F64Forms) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.5, "0.5"},
      {1.0, "1.0"},
      {2.0, "2.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-0.5, "-0.5"},
      {0.1, "0.1"},
      {12.25, "12.25"},
      {100.0, "100.0"},
      {1500.0, "1500.0"},
      {1e15, "1000000000000000.0"},
      {-3.0, "-3.0"},
      {9007199254740991.0, "9007199254740991.0"},
      {9007199254740992.0, "9007199254740992.0"},
      {-9007199254740994.0, "-9007199254740994.0"},
      {9.5e15, "9500000000000000.0"},
      {1e16, "1e+16"},
      {1.5e17, "1.5e+17"},
      {0.00001, "0.00001"},
      {0.000015, "0.000015"},
      {0.000001, "1e-6"},
      {0.00000025, "2.5e-7"},
      {1.5e-7, "1.5e-7"},
      {123456.789, "123456.789"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-1e300, "-1e+300"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64(c.value), c.text) << c.text;
}

// The number form built from the shortest digits that std::to_chars finds,
// as a reference for the writer's quicker paths.
std::string reference_f64(double v) {
  if (!std::isfinite(v)) return "null";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  // The scientific form gives the shortest digits that round-trip. For example, 1500 comes out as
  // 1.5e+03, from which the digits 15 and the exponent 3 are taken.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  std::string out;
  std::size_t i = 0;
  if (sci[0] == '-') {
    out += '-';
    i = 1;
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t k = i; k < e; ++k)
    if (sci[k] != '.') digits += sci[k];
  int exponent = std::stoi(sci.substr(e + 1));
  // Exponents -5 to 15 are written positionally. For 1500 the integer part needs 4 digits, so 15
  // is padded to 1500 and .0 is added. For 0.000015 (exponent -5), four zeros go after 0. and
  // before the digits 15.
  if (exponent >= -5 && exponent < 16) {
    if (exponent >= 0) {
      std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= int_len)
        out += digits + std::string(int_len - digits.size(), '0') + ".0";
      else
        out += digits.substr(0, int_len) + "." + digits.substr(int_len);
    } else {
      out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
  } else {
    // Otherwise the form is one digit, the rest after a point, and the exponent without padding,
    // so 1e-06 becomes 1e-6 and 1.5e+17 stays as it is.
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exponent));
  }
  return out;
}

TEST(JsonWrite, F64MatchesTheShortestDigits) {
  std::mt19937_64 rng(2024);
  // ASSERT inside the lambda returns only from the lambda, so a failure is reported but the loop
  // goes on. hexfloat prints the exact value.
  auto check = [](double v) { ASSERT_EQ(f64(v), reference_f64(v)) << std::hexfloat << v; };
  // Each round checks five values: a random bit pattern (which can be NaN or infinite), a short
  // decimal and its negation, a screen-like fraction, and a whole number of random size.
  for (int i = 0; i < 200000; ++i) {
    // Arbitrary bit patterns.
    double bits = std::bit_cast<double>(rng());
    check(bits);
    // Short decimals across the positional range and beyond it.
    std::uint64_t mantissa = rng() % 100000000000000000ull;
    // The mantissa has up to 17 digits and is then cut by a random power of ten, so shorter ones
    // are common. With exponents from -12 to 17, the values straddle both ends of the positional
    // range.
    mantissa /= static_cast<std::uint64_t>(std::pow(10, rng() % 17));
    int exponent = static_cast<int>(rng() % 30) - 12;
    std::string text = std::to_string(mantissa) + "e" + std::to_string(exponent);
    double decimal = std::strtod(text.c_str(), nullptr);
    check(decimal);
    check(-decimal);
    // Screen fractions and whole numbers.
    check(static_cast<double>(rng() % 100000) / static_cast<double>(1 + rng() % 1000));
    check(static_cast<double>(rng() >> (rng() % 64)));
  }
  // Values on either side of the switches between positional and exponent form, plus fractions
  // whose shortest digits are long.
  const double edges[] = {
      1e-5,     0.00001000000000000001, 9.999999999999999e-6, 1e15, 999999999999999.9,
      1e15 - 1, 1125899906842624.0,     1125899906842623.5,   0.1,  0.7,
      1.0 / 3};
  for (double v : edges) check(v);
}

TEST(JsonWrite, F64RoundTrips) {
  // The list includes sums and fractions with long shortest forms, a literal above 2^53 that
  // already rounded when compiled, and the smallest normal double. Each must read back exactly
  // equal.
  const double values[] = {0.1 + 0.2, 1.0 / 3, 123456789.123456789, 9007199254740993.0,
                           2.2250738585072014e-308};
  for (double v : values) {
    auto parsed = parse(f64(v));
    ASSERT_TRUE(parsed.has_value()) << f64(v);
    EXPECT_EQ(parsed->as_number(), v) << f64(v);
  }
}

TEST(JsonWrite, StringEscapes) {
  std::string out;
  write_string_to(out, std::string("a\"b\\c\n\t\b\f\r\x01\x1f/\xc3\xa9\0", 16));
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\t\\b\\f\\r\\u0001\\u001f/\xc3\xa9\\u0000\"");
}

// Every special byte is found wherever it falls in a long text (the writer
// and the reader look at eight bytes at a time).
TEST(JsonWrite, EscapesAtEveryOffset) {
  const std::string specials[] = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\xc3\xa9"};
  for (const auto& special : specials) {
    // Offsets 0 to 23 place each special at every position of the first three eight-byte blocks.
    for (std::size_t at = 0; at < 24; ++at) {
      std::string text(30, 'a');
      // A two-byte special replaces one 'a', so that text is 31 bytes long.
      text.replace(at, 1, special);
      std::string out;
      write_string_to(out, text);
      auto back = parse(out);
      ASSERT_TRUE(back.has_value()) << out;
      EXPECT_EQ(back->as_string(), text) << out;
      std::string plain = out.substr(1, out.size() - 2);
      // No raw control byte may remain between the quotes. The explicit length 4 is needed so that
      // NUL is part of the set searched for.
      EXPECT_EQ(plain.find_first_of(std::string("\x01\n\x1f\0", 4)), std::string::npos);
    }
  }
}

// Text that is not UTF-8 never reaches the output as it is: each ill-formed
// part becomes U+FFFD, in strings and in member names, at any offset, so the
// written text is always a valid text frame and reads back.
TEST(JsonWrite, IllFormedUtf8BecomesReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    std::string written;
  };
  // The expected outputs give each case's replacement count. The first two cases give one U+FFFD
  // per bad byte, and the third gives three. A sequence cut short at the end gives one, after an
  // intact character. The last case puts a stray byte past the first eight-byte blocks. Escapes
  // after a replaced part still apply.
  const Case cases[] = {
      {"a\xffz", "\"a" + fffd + "z\""},
      {"\xC0\xAF\"", "\"" + fffd + fffd + "\\\"\""},
      {"\xED\xA0\x80\n", "\"" + fffd + fffd + fffd + "\\n\""},
      {"\xEA\xB0\x80\xE2\x82", "\"\xEA\xB0\x80" + fffd + "\""},
      {std::string(20, 'x') + "\x80", "\"" + std::string(20, 'x') + fffd + "\""},
  };
  for (const auto& c : cases) {
    std::string out;
    write_string_to(out, c.text);
    EXPECT_EQ(out, c.written) << testing::PrintToString(c.text);
    EXPECT_TRUE(parse(out).has_value()) << testing::PrintToString(out);
  }
  // Member names go through the same replacement as string values.
  Value v = Value::object({{"k\xfe", "v\xf5\x80"}});
  EXPECT_EQ(write(v), "{\"k" + fffd + "\":\"v" + fffd + fffd + "\"}");
}

TEST(JsonWrite, CompactInOrderWithRepeatedKeys) {
  Value v = Value::object({{"b", 1}, {"a", Value::array({true, nullptr, -3, 2.5, "x"})}});
  // as_object exposes the member list, so appending a second b keeps both, and they are written in
  // order without whitespace. Integers are written bare, while 2.5 keeps its fraction.
  v.as_object().emplace_back("b", 2);
  EXPECT_EQ(write(v), R"({"b":1,"a":[true,null,-3,2.5,"x"],"b":2})");
}

TEST(JsonParse, KeepsMembersInOrderAndRepeatedKeys) {
  // Whitespace around the value is allowed.
  auto v = parse(R"( {"z":1,"a":2,"z":3} )");
  ASSERT_TRUE(v.has_value());
  const auto& o = v->as_object();
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].first, "z");
  EXPECT_EQ(o[2].first, "z");
  EXPECT_EQ(o[2].second.as_u64(), 3u);
}

TEST(JsonParse, NumberClasses) {
  struct Case {
    const char* text;
    int kind;  // 0 u64, 1 i64, 2 double
    double value;
  };
  // Integers that fit u64 stay u64, and negatives that fit i64 stay i64. One past either limit,
  // -0, a fraction or an exponent gives a double. 1e-400 underflows to 0 instead of failing,
  // unlike 1e400 in the error cases.
  const Case cases[] = {
      {"0", 0, 0},
      {"18446744073709551615", 0, 18446744073709551615.0},
      {"18446744073709551616", 2, 18446744073709551616.0},
      {"-1", 1, -1},
      {"-9223372036854775808", 1, -9223372036854775808.0},
      {"-9223372036854775809", 2, -9223372036854775809.0},
      {"-0", 2, -0.0},
      {"1.0", 2, 1.0},
      {"1e3", 2, 1000},
      {"1E+3", 2, 1000},
      {"-2.5e-3", 2, -0.0025},
      {"1e-400", 2, 0.0},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().text;
    EXPECT_EQ(v->is_u64(), c.kind == 0) << c.text;
    EXPECT_EQ(v->is_i64(), c.kind == 1) << c.text;
    EXPECT_EQ(v->is_double(), c.kind == 2) << c.text;
    EXPECT_EQ(v->as_number(), c.value) << c.text;
  }
  auto minus_zero = parse("-0");
  EXPECT_TRUE(std::signbit(minus_zero->as_number()));
  // The most negative i64 is read exactly, not through a double.
  EXPECT_EQ(parse("-9223372036854775808")->as_i64(), std::numeric_limits<std::int64_t>::min());
}

TEST(JsonParse, StringsAndEscapes) {
  struct Case {
    const char* text;
    std::string value;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u00e9\u0041")",
       "\xc3\xa9"
       "A"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {"\"\xf0\x9f\x98\x80 \xe2\x82\xac\"", "\xf0\x9f\x98\x80 \xe2\x82\xac"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("long string with an escape at the end of it \n")",
       "long string with an escape at the end of it \n"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().text;
    EXPECT_EQ(v->as_string(), c.value) << c.text;
  }
}

TEST(JsonParse, LongStringsWithEscapesAndText) {
  for (std::size_t at = 0; at < 20; ++at) {
    std::string body(40, 'x');
    body.insert(at, "\\u00e9\xea\xb0\x80\\n");
    auto v = parse("\"" + body + "\"");
    ASSERT_TRUE(v.has_value()) << body;
    std::string expected(40, 'x');
    expected.insert(at, "\xc3\xa9\xea\xb0\x80\n");
    EXPECT_EQ(v->as_string(), expected);
    std::string bad = "\"" + std::string(40, 'y') + "\"";
    bad[1 + at] = '\x01';
    auto refused = parse(bad);
    ASSERT_FALSE(refused.has_value());
    // The control byte sits at index 1 + at and columns count from 1, so at = 0 reports column 2.
    EXPECT_EQ(refused.error().column, at + 2);
  }
}

TEST(JsonParse, Errors) {
  struct Case {
    std::string text;
    ErrorCategory category;
    const char* message;
  };
  using enum ErrorCategory;
  const Case cases[] = {
      {"", Eof, "EOF while parsing a value at line 1 column 0"},
      {"   ", Eof, "EOF while parsing a value at line 1 column 3"},
      {"[", Eof, "EOF while parsing a list at line 1 column 1"},
      {"[1,", Eof, "EOF while parsing a value at line 1 column 3"},
      {"{", Eof, "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", Eof, "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", Eof, "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", Eof, "EOF while parsing an object at line 1 column 6"},
      {"\"abc", Eof, "EOF while parsing a string at line 1 column 4"},
      {"tr", Eof, "EOF while parsing a value at line 1 column 2"},
      {"-", Eof, "EOF while parsing a value at line 1 column 1"},
      {"1.", Eof, "EOF while parsing a value at line 1 column 2"},
      {"1 2", Syntax, "trailing characters at line 1 column 3"},
      {"{} {}", Syntax, "trailing characters at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", Syntax, "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", Syntax, "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", Syntax, "expected `:` at line 1 column 6"},
      {"{1:2}", Syntax, "key must be a string at line 1 column 2"},
      {"[1,]", Syntax, "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", Syntax, "trailing comma at line 1 column 8"},
      {"nul", Eof, "EOF while parsing a value at line 1 column 3"},
      {"nulx", Syntax, "expected ident at line 1 column 4"},
      {"x", Syntax, "expected value at line 1 column 1"},
      {"01", Syntax, "invalid number at line 1 column 2"},
      {"1.x", Syntax, "invalid number at line 1 column 3"},
      {"1e+", Eof, "EOF while parsing a value at line 1 column 3"},
      {"-a", Syntax, "invalid number at line 1 column 2"},
      {"1e400", Syntax, "number out of range at line 1 column 5"},
      {"-1e400", Syntax, "number out of range at line 1 column 6"},
      {"\"a\\x\"", Syntax, "invalid escape at line 1 column 4"},
      {"\"\\u12x4\"", Syntax, "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", Syntax, "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", Syntax, "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", Syntax, "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\nb\"", Syntax,
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xff\"", Syntax, "invalid unicode code point at line 1 column 2"},
      {"\"\xc3\x28\"", Syntax, "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", Syntax, "invalid unicode code point at line 1 column 3"},
      {"\"\xc0\xaf\"", Syntax, "invalid unicode code point at line 1 column 2"},
      {"\xef\xbb\xbf{}", Syntax, "expected value at line 1 column 1"},
      {"{\n  \"a\": tru\n}", Syntax, "expected ident at line 3 column 0"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error().text, c.message) << c.text;
    EXPECT_EQ(v.error().category, c.category) << c.text;
  }
}

TEST(JsonParse, DepthLimit) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // 127 levels parse. The 128th opening bracket is refused at its own column, 128.
  EXPECT_TRUE(parse(nested(127)).has_value());
  auto deep = parse(nested(128));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().text, "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(deep.error().category, ErrorCategory::Syntax);
  // Hostile depth is refused before it is descended into.
  auto hostile = parse(std::string(1'000'000, '['));
  ASSERT_FALSE(hostile.has_value());
  EXPECT_EQ(hostile.error().text, "recursion limit exceeded at line 1 column 128");
  // Objects count toward the same depth, and 127 nested objects parse.
  std::string objects;
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  objects += "1" + std::string(127, '}');
  EXPECT_TRUE(parse(objects).has_value());
}

TEST(JsonParse, RoundTripsThroughWrite) {
  const char* texts[] = {
      R"({"a":[1,-2,3.5,"x",true,false,null],"b":{},"c":[],"a":0.00001})",
      R"([{"k":"\u0001\"\\"},1e+16,-0.0])",
  };
  for (const char* t : texts) {
    auto v = parse(t);
    ASSERT_TRUE(v.has_value()) << t;
    EXPECT_EQ(write(*v), t);
  }
}

}  // namespace
}  // namespace zuli::json
