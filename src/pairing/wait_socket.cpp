#include "pairing/wait_socket.hpp"

#include "http/http_client.hpp"

#include "util/byte_stream.hpp"

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace zuli::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Each await yields a tuple that starts with the error code instead of throwing, so every failure
// becomes a return value.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// The pairing exchange carries a few small records.
constexpr std::size_t kMaxFrameBytes = 64 * 1024;

using WsStream = ws::stream<ByteStream>;

class BeastWaitSocket final : public WaitSocket {
 public:
  BeastWaitSocket(std::shared_ptr<ssl::context> tls, beast::tcp_stream tcp)
      : tls_(std::move(tls)),
        stream_(tls_ ? ByteStream(std::move(tcp), *tls_) : ByteStream(std::move(tcp))) {}

  WsStream& stream() { return stream_; }

  Task<std::optional<std::string>> read_text() override {
    for (;;) {
      beast::flat_buffer buffer;
      // The buffer is fresh on each pass, so the bytes of a skipped frame never prefix the next
      // text frame; a close frame or read error ends with none.
      auto [ec, n] = co_await stream_.async_read(buffer, use_tuple);
      (void)n;
      if (ec) co_return std::nullopt;
      if (!stream_.got_text()) continue;
      co_return beast::buffers_to_string(buffer.data());
    }
  }

  // text(true) sets the frame type for this write and every later one.
  Task<bool> write_text(std::string text) override {
    stream_.text(true);
    auto [ec, n] = co_await stream_.async_write(asio::buffer(text), use_tuple);
    (void)n;
    co_return !ec;
  }

  // Shutdown and close errors are ignored; a read pending on the socket then fails, and read_text
  // returns none.
  void close() override {
    error_code ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(stream_).socket().close(ignored);
  }

 private:
  // Declared before stream_ so it is built first (stream_'s initializer uses *tls_) and destroyed
  // last.
  std::shared_ptr<ssl::context> tls_;  // outlives the stream that refers to it
  WsStream stream_;
};

// Closes the connection unless released: an abort that unwinds the opening
// must not leave a pending operation holding the socket open.
struct CloseUnlessReleased {
  beast::tcp_stream* stream;
  ~CloseUnlessReleased() {
    if (!stream) return;
    error_code ignored;
    stream->socket().close(ignored);
  }
};

void prepare(WsStream& stream) {
  // A larger incoming message fails the read, so read_text returns none.
  stream.read_message_max(kMaxFrameBytes);
  // No agent string of our own on the upgrade request.
  stream.set_option(ws::stream_base::decorator(
      [](ws::request_type& request) { request.erase(beast::http::field::user_agent); }));
}

Task<std::expected<void, std::string>> upgrade(WsStream& stream, const std::string& host,
                                               const std::string& target) {
  ws::response_type response;
  auto [ec] = co_await stream.async_handshake(response, host, target, use_tuple);
  // The server answered with HTTP but not with 101; its status becomes the error text.
  if (ec == ws::error::upgrade_declined)
    co_return std::unexpected("HTTP " + status_text(response.result_int()));
  if (ec) co_return std::unexpected(ec.message());
  co_return std::expected<void, std::string>{};
}

}  // namespace

Task<std::expected<std::unique_ptr<WaitSocket>, std::string>> open_wait_socket(std::string url) {
  std::string http_url = url;
  if (url.starts_with("wss://"))
    http_url = "https://" + url.substr(6);
  else if (url.starts_with("ws://"))
    http_url = "http://" + url.substr(5);
  else
    co_return std::unexpected("URL error: unsupported URL scheme");
  const auto parsed = parse_http_url(http_url);
  if (!parsed) co_return std::unexpected("URL error: " + parsed.error());
  // An IPv6 literal contains ':' and is bracketed in the Host field: host "::1" and port 80 give
  // "[::1]:80".
  const bool ipv6 = parsed->host.find(':') != std::string::npos;
  const std::string host_field =
      fmt::format("{}:{}", ipv6 ? "[" + parsed->host + "]" : parsed->host, parsed->port);

  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto [resolve_ec, endpoints] =
      co_await resolver.async_resolve(parsed->host, std::to_string(parsed->port), use_tuple);
  if (resolve_ec) co_return std::unexpected(resolve_ec.message());
  beast::tcp_stream tcp_stream(ex);
  CloseUnlessReleased connecting{&tcp_stream};
  auto [connect_ec, endpoint] = co_await tcp_stream.async_connect(endpoints, use_tuple);
  (void)endpoint;
  if (connect_ec) co_return std::unexpected(connect_ec.message());
  // Released because tcp_stream is about to be moved into the socket; the second guard takes over.
  connecting.stream = nullptr;

  std::shared_ptr<ssl::context> tls;
  if (parsed->tls) {
    tls = std::make_shared<ssl::context>(ssl::context::tls_client);
    error_code tls_ec;
    // A failure in either the trust paths or the verify mode aborts the opening.
    tls->set_default_verify_paths(tls_ec);
    if (!tls_ec) tls->set_verify_mode(ssl::verify_peer, tls_ec);
    if (tls_ec) co_return std::unexpected("TLS error: " + tls_ec.message());
  }
  auto socket = std::make_unique<BeastWaitSocket>(tls, std::move(tcp_stream));
  // Covers the TLS handshake and the upgrade; being declared after socket, it closes the
  // connection before socket is destroyed.
  CloseUnlessReleased guard{&beast::get_lowest_layer(socket->stream())};
  if (parsed->tls) {
    auto& tls_layer = socket->stream().next_layer();
    if (!tls_layer.expect_server(parsed->host))
      co_return std::unexpected("TLS error: cannot set the server name");
    auto [handshake_ec] = co_await tls_layer.async_handshake(ssl::stream_base::client, use_tuple);
    if (handshake_ec) co_return std::unexpected("TLS error: " + handshake_ec.message());
  }
  prepare(socket->stream());
  auto upgraded = co_await upgrade(socket->stream(), host_field, parsed->target);
  if (!upgraded) co_return std::unexpected(upgraded.error());
  // On success the guard is released, so the returned socket stays open.
  guard.stream = nullptr;
  co_return std::unique_ptr<WaitSocket>(std::move(socket));
}

}  // namespace zuli::detail
