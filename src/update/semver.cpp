/*
 * Parses semantic version text and orders two parsed versions by precedence. parse_semver peels
 * the text from the right: build metadata after the first '+', then pre-release identifiers after
 * the first '-' of what is left, then exactly three dot-separated numbers. The first error found
 * ends the parse with its text. compare_semver compares major, minor and patch, then pre-release
 * identifiers, and never looks at build metadata.
 */
#include "update/semver.hpp"

#include <algorithm>
#include <charconv>

namespace zuli {
namespace {

bool digits_only(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::expected<std::uint64_t, std::string> number(std::string_view s) {
  if (!digits_only(s)) return std::unexpected("not a number: \"" + std::string(s) + "\"");
  // "0" passes, but "01" or "007" is refused.
  if (s.size() > 1 && s.front() == '0')
    return std::unexpected("leading zero in \"" + std::string(s) + "\"");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // digits_only already let through only digits, so a failure here means the value is above the
  // uint64 range.
  if (ec != std::errc() || end != s.data() + s.size())
    return std::unexpected("number too large: \"" + std::string(s) + "\"");
  return value;
}

// Always returns at least one piece: "" gives {""}, and "a..b" or "a." give empty pieces, which
// the callers' checks refuse.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // '+' is cut first, so a '-' inside build metadata is never read as a pre-release: "1.0.0+b-1"
  // has build "b-1" and no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    for (auto id : split(v.build, '.'))
      if (!identifier_chars(id)) return std::unexpected("invalid build metadata");
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    // A bare "1.0.0-" yields one empty identifier, which is refused.
    for (auto id : split(rest.substr(dash + 1), '.')) {
      if (!identifier_chars(id)) return std::unexpected("invalid pre-release");
      // Only all-digit identifiers are held to the no-leading-zero rule: "01" fails, "0a" is kept.
      if (digits_only(id) && id.size() > 1 && id.front() == '0')
        return std::unexpected("leading zero in the pre-release");
      v.pre.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3) return std::unexpected("expected major.minor.patch");
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = number(core[i]);
    if (!n) return std::unexpected(n.error());
    *fields[i] = *n;
  }
  return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases: 1.0.0 > 1.0.0-alpha.
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  const std::size_t n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = a.pre[i];
    const auto& y = b.pre[i];
    const bool xn = digits_only(x);
    const bool yn = digits_only(y);
    if (xn && yn) {
      // Same digits, no leading zeros: the longer is the larger.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      // At equal length, character order equals numeric order, so numeric identifiers of any
      // length compare without being converted to integers.
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      // A numeric identifier ranks below an alphanumeric one: "1" < "alpha".
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // When every shared identifier is equal, the longer list wins: 1.0.0-alpha < 1.0.0-alpha.1. Two
  // releases compare equal here.
  return a.pre.size() <=> b.pre.size();
}

}  // namespace zuli
