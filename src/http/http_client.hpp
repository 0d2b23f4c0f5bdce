// The HTTP client seam: one request and its whole answer, as values. The real
// client speaks HTTPS (peer and host-name checks against the system trust
// store; SSL_CERT_FILE adds a trust file) and plain HTTP, one connection per
// request. It adds no header of its own beyond Host, Content-Type and
// Content-Length. Tests and other modules fake it by implementing `send`.
#pragma once

#include "json/value.hpp"
#include "util/clock.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuli {

enum class HttpMethod { Get, Post, Put };
std::string_view method_name(HttpMethod method);

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;  // "http://host[:port]/path?query" or "https://..."
  std::vector<HttpHeader> headers;
  // Sent as "application/json" when present; no body at all otherwise.
  std::optional<json::Value> json_body;
  // Overrides the client's cap on the response body for this request.
  std::optional<std::size_t> max_response_bytes;
  // Overrides the client's whole-request bound for this request (a large
  // download needs more than a small answer).
  std::optional<std::chrono::milliseconds> request_timeout_ms;
};

enum class HttpErrorKind {
  Url,       // the address cannot be used
  Request,   // a header name or value cannot be sent
  Connect,   // name resolution or TCP connection failed
  Tls,       // TLS handshake or certificate check failed
  Timeout,   // the connection or the whole request took too long
  Io,        // the connection broke while sending or receiving
  TooLarge,  // the answer exceeded the size cap
  Decode,    // the body is not what the caller asked for (JSON)
};
std::string_view error_kind_name(HttpErrorKind kind);

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Io;
  std::string text;  // readable, never holds header values or bodies of the request
};

struct HttpResponse {
  unsigned status = 0;
  std::vector<HttpHeader> headers;
  std::string body;

  bool success() const { return status >= 200 && status <= 299; }
  // First header of this name (case-insensitive), or nullptr.
  const std::string* header(std::string_view name) const;
  // The body read as JSON; a failure is a Decode error.
  std::expected<json::Value, HttpError> json() const;
};

using HttpResult = std::expected<HttpResponse, HttpError>;

// "404 Not Found": the code and its standard reason phrase
// ("<unknown status code>" for a code without one).
std::string status_text(unsigned status);

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends one request and reads the whole answer. Any status is a response;
  // only a failure to get one is an error. Safe to call from several tasks.
  virtual boost::asio::awaitable<HttpResult> send(HttpRequest request) = 0;
};

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout_ms{5000};   // name lookup and TCP connect
  std::chrono::milliseconds request_timeout_ms{10000};  // the whole request
  std::size_t max_response_bytes = 16 * 1024 * 1024;    // body cap
  // The clock both time-outs are measured on.
  std::shared_ptr<const Clock> clock = system_clock();
};

// The Beast/OpenSSL client. Fails only when the TLS context cannot be set up.
std::expected<std::shared_ptr<HttpClient>, std::string> make_http_client(
    HttpClientOptions options = {});

// The parts of an http(s) address.
struct HttpUrl {
  bool tls = false;
  std::string host;  // without brackets for IPv6 literals
  std::uint16_t port = 0;
  std::string target;  // path and query, "/" at least
};
std::expected<HttpUrl, std::string> parse_http_url(std::string_view url);

}  // namespace zuli
