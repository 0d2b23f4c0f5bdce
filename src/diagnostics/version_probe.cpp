/*
 * Extracts the operating system's version text from a version command's output and keeps one
 * answer per process. parse_ver_output makes the bytes valid UTF-8, takes what follows "Version "
 * up to "]" and trims Unicode white space on both ends. VersionProbe asks its source once under
 * call_once. windows_version shares one probe, created on first use under a mutex from
 * make_system_version_source, and the test reset drops it so that a later call builds a fresh one.
 */
#include "diagnostics/version_probe.hpp"

#include "json/utf8.hpp"

namespace zuli {
namespace {

// The Unicode White_Space characters, not only ASCII spaces.
bool is_blank(char32_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes one scalar of valid UTF-8 at `i`; returns its length.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  // The length comes from the lead byte alone, and 0x7F >> len masks its payload bits: 0x1F, 0x0F
  // or 0x07. Example: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  char32_t c = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  out = c;
  return len;
}

// Trims Unicode white space from both ends of valid UTF-8 text.
std::string_view trim_unicode(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t c = 0;
    std::size_t len = decode_at(s, begin, c);
    if (!is_blank(c)) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t c = 0;
    decode_at(s, start, c);
    if (!is_blank(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace

std::string parse_ver_output(std::string_view output) {
  // utf8_lossy makes the text valid, which decode_at relies on.
  const std::string text = utf8_lossy(output);
  constexpr std::string_view kMarker = "Version ";
  const auto at = text.find(kMarker);
  if (at == std::string::npos) return std::string(kUnknownVersion);
  std::string_view rest = std::string_view(text).substr(at + kMarker.size());
  // Without a closing bracket, the rest of the text is kept.
  if (auto close = rest.find(']'); close != std::string_view::npos) rest = rest.substr(0, close);
  rest = trim_unicode(rest);
  if (rest.empty()) return std::string(kUnknownVersion);
  return std::string(rest);
}

VersionProbe::VersionProbe(std::unique_ptr<VersionSource> source) : source_(std::move(source)) {}

const std::string& VersionProbe::version() {
  std::call_once(once_, [this] {
    std::optional<std::string> output;
    if (source_) output = source_->version_output();
    // A probe without a source, or a source without output, answers "unknown".
    answer_ = output ? parse_ver_output(*output) : std::string(kUnknownVersion);
  });
  return answer_;
}

namespace {
struct ProcessProbe {
  std::mutex lock;
  std::shared_ptr<VersionProbe> probe;
};
ProcessProbe& process_probe() {
  // Never destroyed: a thread may still ask while the process ends.
  static auto* slot = new ProcessProbe;
  return *slot;
}
}  // namespace

std::string windows_version() {
  std::shared_ptr<VersionProbe> probe;
  {
    auto& slot = process_probe();
    std::lock_guard guard(slot.lock);
    // The probe is built on the first call.
    if (!slot.probe) slot.probe = std::make_shared<VersionProbe>(make_system_version_source());
    // The pointer is copied so that the possibly slow call runs outside the lock; a test reset
    // meanwhile does not destroy the probe in use.
    probe = slot.probe;
  }
  return probe->version();
}

void reset_windows_version_for_tests() {
  auto& slot = process_probe();
  std::lock_guard guard(slot.lock);
  slot.probe.reset();
}

}  // namespace zuli
