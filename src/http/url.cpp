/*
 * Turns an http(s) address into the scheme, host, port and request target the client connects
 * with, and supplies the wire names for methods, the short names for error kinds and the
 * case-insensitive header lookup on a response. parse_http_url works left to right: the scheme,
 * then the authority (a bracketed IPv6 literal or a plain host, each with an optional port), then
 * the path and query with any fragment dropped. Each rejection comes back as a short readable
 * reason.
 */
#include "http/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zuli {
namespace {

// Lowers byte by byte through unsigned char, so bytes above 0x7f never reach tolower as negative
// values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Bytes allowed in a host outside brackets; a colon, space or '@' makes the host bad.
bool host_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
}

}  // namespace

std::string_view method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get:
      return "GET";
    case HttpMethod::Post:
      return "POST";
    case HttpMethod::Put:
      return "PUT";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "GET";
}

std::string_view error_kind_name(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::Url:
      return "url";
    case HttpErrorKind::Request:
      return "request";
    case HttpErrorKind::Connect:
      return "connect";
    case HttpErrorKind::Tls:
      return "tls";
    case HttpErrorKind::Timeout:
      return "timeout";
    case HttpErrorKind::Io:
      return "io";
    case HttpErrorKind::TooLarge:
      return "too_large";
    case HttpErrorKind::Decode:
      return "decode";
  }
  return "io";
}

std::expected<HttpUrl, std::string> parse_http_url(std::string_view url) {
  HttpUrl out;
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::unexpected("no scheme");
  const std::string scheme = lower(url.substr(0, scheme_end));
  if (scheme == "https") {
    out.tls = true;
    out.port = 443;
  } else if (scheme == "http") {
    out.port = 80;
  } else {
    return std::unexpected("unsupported scheme " + scheme);
  }
  std::string_view rest = url.substr(scheme_end + 3);
  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail =
      authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  // Any '@' refuses the address, so credentials are never taken as part of the host.
  if (authority.find('@') != std::string_view::npos)
    return std::unexpected("user information is not supported");

  std::string_view host;
  std::string_view port_text;
  // "[::1]:8080" gives host "::1" and port 8080; a '%' zone suffix fails the hex-digit check.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("unclosed IPv6 address");
    host = authority.substr(1, close - 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected("bad authority");
      port_text = after.substr(1);
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        }))
      return std::unexpected("bad IPv6 address");
  } else {
    // The last colon splits off the port; without one, substr(0, npos) keeps the whole authority
    // as the host.
    const auto colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
    if (host.empty()) return std::unexpected("empty host");
    if (!std::all_of(host.begin(), host.end(), host_char)) return std::unexpected("bad host");
  }
  // from_chars must consume all of the text, so "80x", "+80", "0" and "70000" are all refused.
  if (!port_text.empty()) {
    unsigned port = 0;
    const auto [end, ec] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc{} || end != port_text.data() + port_text.size() || port == 0 ||
        port > 65535)
      return std::unexpected("bad port");
    out.port = static_cast<std::uint16_t>(port);
  } else if (authority.ends_with(":")) {
    return std::unexpected("bad port");
  }
  out.host = std::string(host);

  // The fragment never goes on the wire.
  const auto hash = tail.find('#');
  if (hash != std::string_view::npos) tail = tail.substr(0, hash);
  // The target is used exactly as written, with no percent-encoding, so spaces and control bytes
  // are refused here.
  for (char c : tail)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      return std::unexpected("control character or space in path");
  if (tail.empty() || tail.front() == '?')
    out.target = "/" + std::string(tail);
  else
    out.target = std::string(tail);
  return out;
}

// Lowers both names on each comparison; with duplicate headers the first match wins.
const std::string* HttpResponse::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& h : headers)
    if (lower(h.name) == wanted) return &h.value;
  return nullptr;
}

}  // namespace zuli
