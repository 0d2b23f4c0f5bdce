// The HTTP client on Beast over OpenSSL. Each request runs on a strand of its
// own: one connection, one exchange, then the socket is closed.
#include "http/http_client.hpp"

#include "json/json.hpp"
#include "util/byte_stream.hpp"
#include "util/clock.hpp"
#include "util/runtime.hpp"

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>

namespace zuli {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

// Completions arrive as tuples with the error code instead of throwing, so each step checks its
// own error.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::unexpected<HttpError> fail(HttpErrorKind kind, std::string text) {
  return std::unexpected(HttpError{kind, std::move(text)});
}

// The token characters of HTTP field names: letters, digits and the listed symbols.
bool token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (std::isalnum(u)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// CR, LF or NUL in a value would end the header line early, so such a header refuses the whole
// request.
bool valid_header(const HttpHeader& h) {
  if (h.name.empty() || !std::all_of(h.name.begin(), h.name.end(), token_char)) return false;
  return std::none_of(h.value.begin(), h.value.end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bhttp::verb verb_of(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get:
      return bhttp::verb::get;
    case HttpMethod::Post:
      return bhttp::verb::post;
    case HttpMethod::Put:
      return bhttp::verb::put;
  }
  // Reached only for a value outside the enum.
  return bhttp::verb::get;
}

// A host containing ':' is taken as an IPv6 literal and bracketed, and the port is added only when
// it differs from the scheme's default. Example: "::1" on port 8443 with TLS gives "[::1]:8443";
// port 443 with TLS gives just the host.
std::string host_field(const HttpUrl& url) {
  const bool ipv6 = url.host.find(':') != std::string::npos;
  std::string host = ipv6 ? "[" + url.host + "]" : url.host;
  const bool default_port = url.port == (url.tls ? 443 : 80);
  if (!default_port) host += fmt::format(":{}", url.port);
  return host;
}

HttpError transfer_error(const error_code& ec, std::size_t max_bytes) {
  if (ec == beast::error::timeout) return {HttpErrorKind::Timeout, "operation timed out"};
  if (ec == bhttp::error::body_limit)
    return {HttpErrorKind::TooLarge, fmt::format("response body larger than {} bytes", max_bytes)};
  if (ec == bhttp::error::header_limit)
    return {HttpErrorKind::TooLarge, "response header too large"};
  if (ec == bhttp::error::end_of_stream || ec == asio::error::eof)
    return {HttpErrorKind::Io, "connection closed before a complete response"};
  // Any other error from Beast's HTTP category is a malformed response.
  if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category())
    return {HttpErrorKind::Io, fmt::format("invalid response: {}", ec.message())};
  return {HttpErrorKind::Io, fmt::format("connection error: {}", ec.message())};
}

// Shuts the connection when the clock reaches the deadline, which ends every
// operation on it; `fired` tells the request that the bound ended it.
asio::awaitable<void> shut_at(std::shared_ptr<const Clock> clock, Clock::Mono deadline,
                              beast::tcp_stream& tcp, bool& fired) {
  co_await sleep_until(std::move(clock), deadline);
  fired = true;
  error_code ignored;
  // Closing the socket makes every pending operation on it complete with an error.
  tcp.socket().close(ignored);
}

// The operation's result, or none when the clock reached the deadline first.
template <typename T>
asio::awaitable<std::optional<T>> within(asio::awaitable<T> operation,
                                         std::shared_ptr<const Clock> clock, Clock::Mono deadline,
                                         beast::tcp_stream& tcp) {
  bool fired = false;
  // The || race cancels whichever side is still running. fired also catches an operation that
  // ended only because shut_at closed its socket, so a timeout is never reported as a connection
  // error.
  auto raced = co_await (std::move(operation) || shut_at(std::move(clock), deadline, tcp, fired));
  if (fired || raced.index() == 1) co_return std::nullopt;
  co_return std::get<0>(std::move(raced));
}

// Name lookup bounded by the connect deadline. A stalled lookup is left
// behind rather than waited for: its completion only touches the shared state.
asio::awaitable<std::expected<tcp::resolver::results_type, HttpError>> resolve(
    const HttpUrl& url, std::shared_ptr<const Clock> clock, Clock::Mono deadline) {
  auto ex = co_await asio::this_coro::executor;
  error_code parse_ec;
  // A numeric address skips the lookup and becomes a one-entry result.
  const auto address = asio::ip::make_address(url.host, parse_ec);
  if (!parse_ec)
    co_return tcp::resolver::results_type::create(tcp::endpoint(address, url.port), url.host,
                                                  std::to_string(url.port));

  struct State {
    explicit State(const asio::any_io_executor& e) : resolver(e), wake(e) {}
    tcp::resolver resolver;
    asio::steady_timer wake;
    bool done = false;
    error_code ec;
    tcp::resolver::results_type results;
  };
  auto state = std::make_shared<State>(ex);
  // The timer never expires on its own; it ends only when the resolve handler cancels it.
  state->wake.expires_at(asio::steady_timer::time_point::max());
  state->resolver.async_resolve(url.host, std::to_string(url.port),
                                [state](error_code ec, tcp::resolver::results_type results) {
                                  state->done = true;
                                  state->ec = ec;
                                  state->results = std::move(results);
                                  state->wake.cancel();
                                });
  (void)co_await (state->wake.async_wait(use_tuple) || sleep_until(std::move(clock), deadline));
  // done still false means the deadline won; the lookup is asked to stop and its late completion
  // only fills the shared state.
  if (!state->done) {
    state->resolver.cancel();
    co_return fail(HttpErrorKind::Timeout, "operation timed out");
  }
  if (state->ec)
    co_return fail(HttpErrorKind::Connect,
                   fmt::format("cannot resolve {}: {}", url.host, state->ec.message()));
  co_return std::move(state->results);
}

asio::awaitable<HttpResult> exchange(ByteStream& stream, const HttpUrl& url,
                                     bhttp::request<bhttp::string_body>& request,
                                     std::size_t max_bytes) {
  if (url.tls) {
    // The host name is given to the stream before the handshake; a false answer ends the request
    // as a TLS error.
    if (!stream.expect_server(url.host))
      co_return fail(HttpErrorKind::Tls, "cannot set the TLS server name");
    auto [handshake_ec] = co_await stream.async_handshake(ssl::stream_base::client, use_tuple);
    if (handshake_ec)
      co_return fail(HttpErrorKind::Tls,
                     fmt::format("tls handshake failed: {}", handshake_ec.message()));
  }
  auto [write_ec, written] = co_await bhttp::async_write(stream, request, use_tuple);
  (void)written;
  if (write_ec) co_return std::unexpected(transfer_error(write_ec, max_bytes));

  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(max_bytes);
  // A body over max_bytes or a header block over 64 KiB ends the read with a limit error, which
  // transfer_error reports as TooLarge.
  parser.header_limit(64 * 1024);
  auto [read_ec, read] = co_await bhttp::async_read(stream, buffer, parser, use_tuple);
  (void)read;
  // Feeding EOF completes a body that is delimited by the close and reports a partial message
  // otherwise. A finished message makes the truncation harmless, so it is ignored.
  if (read_ec == ssl::error::stream_truncated && parser.got_some() && !parser.is_done()) {
    // A TLS peer that ends a close-delimited body without close_notify.
    error_code eof_ec;
    parser.put_eof(eof_ec);
    read_ec = eof_ec;
  } else if (read_ec == ssl::error::stream_truncated && parser.is_done()) {
    read_ec = {};
  }
  if (read_ec) co_return std::unexpected(transfer_error(read_ec, max_bytes));

  auto message = parser.release();
  HttpResponse response;
  response.status = message.result_int();
  // Every response field is copied in order, repeated names included.
  for (const auto& field : message)
    response.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  response.body = std::move(message.body());
  co_return response;
}

class BeastHttpClient final : public HttpClient,
                              public std::enable_shared_from_this<BeastHttpClient> {
 public:
  BeastHttpClient(HttpClientOptions options, ssl::context tls)
      : options_(options), tls_(std::move(tls)) {}

  asio::awaitable<HttpResult> send(HttpRequest request) override {
    // The exchange runs on a strand of its own: a caller may await it from an
    // executor that is not one.
    auto ex = co_await asio::this_coro::executor;
    // run holds a shared_ptr to the client, so the client outlives the exchange even if the caller
    // drops it.
    co_return co_await run_on(asio::make_strand(ex), run(shared_from_this(), std::move(request)));
  }

 private:
  static asio::awaitable<HttpResult> run(std::shared_ptr<BeastHttpClient> self,
                                         HttpRequest request) {
    const auto url = parse_http_url(request.url);
    // The URL and the headers are checked before any network work; a bad header's name is cut to
    // 64 characters in the error.
    if (!url) co_return fail(HttpErrorKind::Url, "invalid url: " + url.error());
    for (const auto& h : request.headers)
      if (!valid_header(h))
        co_return fail(HttpErrorKind::Request, "invalid header " + h.name.substr(0, 64));

    const auto& options = self->options_;
    const std::size_t max_bytes = request.max_response_bytes.value_or(options.max_response_bytes);
    const std::shared_ptr<const Clock> clock = options.clock;
    const Clock::Mono start = clock->now();
    const Clock::Mono deadline =
        start + request.request_timeout_ms.value_or(options.request_timeout_ms);
    // The connect deadline is never later than the overall one. Example: a 5 s request timeout
    // with a 10 s connect timeout puts both deadlines at start plus 5 s.
    const Clock::Mono connect_deadline = std::min(deadline, start + options.connect_timeout_ms);

    // 11 is HTTP/1.1.
    bhttp::request<bhttp::string_body> message{verb_of(request.method), url->target, 11};
    message.set(bhttp::field::host, host_field(*url));
    for (const auto& h : request.headers) message.insert(h.name, h.value);
    if (request.json_body) {
      message.set(bhttp::field::content_type, "application/json");
      message.body() = json::write(*request.json_body);
    }
    message.prepare_payload();
    // Any non-GET request carries a Content-Length, which is 0 for an empty body.
    if (request.method != HttpMethod::Get && !message.has_content_length())
      message.content_length(message.body().size());

    auto ex = co_await asio::this_coro::executor;
    auto endpoints = co_await resolve(*url, clock, connect_deadline);
    if (!endpoints) co_return std::unexpected(endpoints.error());

    beast::tcp_stream tcp_stream(ex);
    auto connected = co_await within(tcp_stream.async_connect(*endpoints, use_tuple), clock,
                                     connect_deadline, tcp_stream);
    // A connect that runs past the deadline is a Timeout; a connect that fails before it is a
    // Connect error that names the host.
    if (!connected) co_return fail(HttpErrorKind::Timeout, "operation timed out");
    if (const error_code connect_ec = std::get<0>(*connected))
      co_return fail(HttpErrorKind::Connect, fmt::format("cannot connect to {}: {}",
                                                         host_field(*url), connect_ec.message()));

    ByteStream stream = url->tls ? ByteStream(std::move(tcp_stream), self->tls_)
                                 : ByteStream(std::move(tcp_stream));
    // The handshake, the write and the read together are bounded by the overall deadline, which
    // closes the underlying TCP stream.
    auto answered = co_await within(exchange(stream, *url, message, max_bytes), clock, deadline,
                                    stream.next_layer());
    if (!answered) co_return fail(HttpErrorKind::Timeout, "operation timed out");
    HttpResult result = std::move(*answered);
    error_code ignored;
    // A shutdown error is ignored because the result is already complete.
    stream.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
    co_return result;
  }

  HttpClientOptions options_;
  ssl::context tls_;
};

}  // namespace

std::expected<json::Value, HttpError> HttpResponse::json() const {
  // Only the body is parsed, whatever the status or content type; a parse failure becomes a Decode
  // error.
  auto value = json::parse(body);
  if (!value)
    return fail(HttpErrorKind::Decode,
                fmt::format("error decoding response body: {}", value.error().text));
  return std::move(*value);
}

std::expected<std::shared_ptr<HttpClient>, std::string> make_http_client(
    HttpClientOptions options) {
  error_code ec;
  ssl::context tls(ssl::context::tls_client);
  // Certificates are checked against the system trust store. If the store cannot be loaded or
  // checking cannot be enabled, an error message is returned instead of a client.
  tls.set_default_verify_paths(ec);
  if (ec) return std::unexpected("cannot load the system trust store: " + ec.message());
  tls.set_verify_mode(ssl::verify_peer, ec);
  if (ec) return std::unexpected("cannot enable certificate checks: " + ec.message());
  return std::make_shared<BeastHttpClient>(options, std::move(tls));
}

}  // namespace zuli
