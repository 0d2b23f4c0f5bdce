// Semantic versions ("1.2.3", "1.2.3-beta.1+build.5") and their precedence:
// the update check offers only a release strictly newer than the running one.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zuli {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
  std::string build;             // build metadata; ignored by the ordering
};

// Strict reading: three numbers without leading zeros, then optional
// "-pre.release" and "+build" parts of [0-9A-Za-z-] identifiers.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Precedence: numbers, then a release above its pre-releases, then the
// pre-release identifiers one by one (numeric below alphanumeric).
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace zuli
