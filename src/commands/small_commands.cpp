/*
 * Trims display names by Unicode scalar values. The text is first repaired to valid UTF-8, then
 * decoded into scalars with their byte ranges, and the kept range is cut from the repaired bytes.
 * computer_name and decide_pairing_command use that trim. fetch_timings asks the relay over HTTP
 * and turns each kind of failure into its own error text.
 */
#include "commands/small_commands.hpp"

#include "core/core.hpp"
#include "http/http_client.hpp"
#include "json/utf8.hpp"
#include "pairing/pairing.hpp"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

namespace zuli {
namespace {

// One scalar value of well-formed UTF-8 and where it starts.
struct Scalar {
  char32_t value = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The length comes from the lead byte alone, and six bits are taken from each following byte. The
// input must therefore be well-formed UTF-8, as the utf8_lossy output in trim_name is.
std::vector<Scalar> decode(std::string_view text) {
  std::vector<Scalar> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t value = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
    for (std::size_t k = 1; k < length; ++k)
      value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back({value, i, i + length});
    i += length;
  }
  return out;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::optional<std::string> trim_name(std::string_view raw) {
  const std::string text = utf8_lossy(raw);
  const std::vector<Scalar> scalars = decode(text);
  std::size_t first = 0;
  while (first < scalars.size() && is_white_space(scalars[first].value)) ++first;
  // The 40-scalar limit counts from the first non-space scalar. For two leading spaces and a
  // 50-character name, first is 2 and last is 42. Any white space at the end of that cut is then
  // removed too.
  std::size_t last = std::min(scalars.size(), first + kNameMaxChars);
  while (last > first && is_white_space(scalars[last - 1].value)) --last;
  // Empty or all-white-space input leaves first equal to last, which gives none.
  if (last == first) return std::nullopt;
  // The substring uses the scalars' byte offsets, so multi-byte characters stay whole.
  return text.substr(scalars[first].begin, scalars[last - 1].end - scalars[first].begin);
}

std::optional<std::string> system_host_name() {
  char buffer[HOST_NAME_MAX + 1] = {};
  // The buffer starts zeroed and one byte less than its size is passed, so the name stays
  // null-terminated even if it is cut short.
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
  return utf8_lossy(buffer);
}

std::string computer_name(const std::optional<std::string>& host_name) {
  if (host_name) {
    if (auto name = trim_name(*host_name)) return std::move(*name);
  }
  return std::string(kDefaultComputerName);
}

CommandResult decide_pairing_command(Core& core, bool allow, std::optional<std::string> name) {
  std::optional<std::string> kept;
  // A refusal drops the name, and an allowed name that trims to nothing is passed on as none.
  if (allow && name) kept = trim_name(*name);
  auto decided = decide_pairing(core, allow, std::move(kept));
  if (!decided) return std::unexpected(std::move(decided.error()));
  return json::Value(nullptr);
}

Task<CommandResult> fetch_timings(std::shared_ptr<HttpClient> http, std::string relay_url) {
  if (!http) co_return std::unexpected(std::string("relay unreachable: no HTTP client"));
  HttpRequest request;
  request.method = HttpMethod::Get;
  request.url = relay_url + "/debug/timings";
  request.max_response_bytes = kTimingsMaxBytes;
  const HttpResult answer = co_await http->send(std::move(request));
  if (!answer) {
    // An answer too large to keep is no sign of an unreachable relay.
    if (answer.error().kind == HttpErrorKind::TooLarge)
      co_return std::unexpected(answer.error().text);
    co_return std::unexpected("relay unreachable: " + answer.error().text);
  }
  if (answer->status == 404) co_return std::unexpected(std::string("relay debug off"));
  if (!answer->success())
    co_return std::unexpected("relay answered " + status_text(answer->status));
  auto body = answer->json();
  if (!body) co_return std::unexpected(std::move(body.error().text));
  json::Array kept;
  if (const json::Value* recent = body->is_object() ? body->find("recent") : nullptr;
      recent != nullptr && recent->is_array()) {
    const json::Array& all = recent->as_array();
    // With 25 entries skip is 5 and the last 20 are kept; with 10 entries skip is 0 and all of
    // them are kept.
    const std::size_t skip = all.size() > kTimingsKept ? all.size() - kTimingsKept : 0;
    kept.assign(all.begin() + static_cast<std::ptrdiff_t>(skip), all.end());
  }
  co_return json::Value(std::move(kept));
}

}  // namespace zuli
