// The relay link's WebSocket client on Boost.Beast over OpenSSL.
#include "connection/relay_socket.hpp"

#include "util/byte_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <charconv>
#include <variant>

namespace zuli::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Asio hands a task's cancellation only to the one low-level operation pending
// at that instant. A WebSocket read, write or handshake is a chain of such
// operations, and a cancellation that comes between two links of the chain
// (one has completed, its handler has not run yet) reaches nothing: the chain
// goes on as if never cancelled, and a write to a relay that stops reading
// then waits forever. So the chain runs without the task's cancellation
// (`uncancelled()`), and this guard takes the cancellation instead for as long
// as it lives and closes the transport, which ends every link of the chain
// whenever the cancellation comes.
class CloseOnCancel {
 public:
  template <typename Close>
  CloseOnCancel(asio::cancellation_slot slot, Close close) : slot_(slot) {
    if (slot_.is_connected()) slot_.assign([close](asio::cancellation_type) { close(); });
  }
  ~CloseOnCancel() {
    if (slot_.is_connected()) slot_.clear();
  }
  CloseOnCancel(const CloseOnCancel&) = delete;
  CloseOnCancel& operator=(const CloseOnCancel&) = delete;

 private:
  asio::cancellation_slot slot_;
};

auto uncancelled() {
  return asio::bind_cancellation_slot(asio::cancellation_slot(), use_tuple);
}

// True when the task was cancelled before a guard could take it.
bool cancelled(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

struct WsUrl {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  bool explicit_port = false;
  std::string target;
};

std::optional<WsUrl> parse_ws_url(std::string_view url) {
  WsUrl out;
  if (url.starts_with("wss://")) {
    out.tls = true;
    url.remove_prefix(6);
  } else if (url.starts_with("ws://")) {
    url.remove_prefix(5);
  } else {
    return std::nullopt;
  }
  std::size_t end = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? std::string_view{} : url.substr(end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view port;
  if (authority.starts_with("[")) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      authority = authority.substr(0, colon);
    }
    out.host = std::string(authority);
  }
  if (out.host.empty()) return std::nullopt;
  if (!port.empty()) {
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || ptr != port.data() + port.size() || value == 0 || value > 65535) {
      return std::nullopt;
    }
    out.port = std::string(port);
    out.explicit_port = true;
  } else {
    out.port = out.tls ? "443" : "80";
  }
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  out.target = rest.empty() ? "/" : std::string(rest);
  if (out.target[0] == '?') out.target.insert(0, "/");
  return out;
}

RelayErrorKind classify(const boost::system::error_code& ec) {
  if (ec == websocket::error::closed) return RelayErrorKind::Closed;
  if (ec.category() == asio::error::get_ssl_category() || ec == ssl::error::stream_truncated) {
    return RelayErrorKind::Tls;
  }
  if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow) {
    return RelayErrorKind::Other;
  }
  if (ec == websocket::error::bad_frame_payload) return RelayErrorKind::Other;  // text not UTF-8
  if (ec == websocket::condition::handshake_failed) return RelayErrorKind::Http;
  if (ec == websocket::condition::protocol_violation) return RelayErrorKind::Protocol;
  if (ec.category() == http::make_error_code(http::error::end_of_stream).category()) {
    return RelayErrorKind::Http;
  }
  if (ec.category() == boost::system::system_category() ||
      ec.category() == boost::system::generic_category() ||
      ec.category() == asio::error::get_misc_category() ||
      ec.category() == asio::error::get_netdb_category() ||
      ec.category() == asio::error::get_addrinfo_category() || ec == beast::error::timeout) {
    return RelayErrorKind::Io;
  }
  return RelayErrorKind::Other;
}

// The end of a read: the relay's close frame, the end of the stream, or an error.
SocketEvent end_event(const boost::system::error_code& ec, const websocket::close_reason& reason) {
  SocketEvent event;
  if (ec == websocket::error::closed) {
    event.kind = SocketEvent::Kind::Close;
    if (reason.code != websocket::close_code::none) event.code = reason.code;
  } else if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
    event.kind = SocketEvent::Kind::End;
  } else {
    event.kind = SocketEvent::Kind::Error;
    event.error = classify(ec);
  }
  return event;
}

class BeastRelaySocket final : public RelaySocket {
 public:
  BeastRelaySocket(std::unique_ptr<ssl::context> tls, beast::tcp_stream tcp)
      : tls_(std::move(tls)),
        ws_(tls_ ? ByteStream(std::move(tcp), *tls_) : ByteStream(std::move(tcp))) {}

  websocket::stream<ByteStream>& ws() { return ws_; }

  Task<void> read_loop(Sender<SocketEvent> out) override {
    // Pings and pongs do not complete a read; they still count as traffic.
    // The relay's close frame is reported the moment it is parsed: the read
    // that took it completes only after the closing handshake, which waits for
    // the relay to drop the connection, and a failing write meanwhile turns
    // that completion into an error.
    ws_.control_callback([this, &out](websocket::frame_type type, beast::string_view) {
      SocketEvent event;
      event.kind = SocketEvent::Kind::Control;
      if (type == websocket::frame_type::close && !peer_close_) {
        const auto& reason = ws_.reason();
        peer_close_ = PeerClose{};
        if (reason.code != websocket::close_code::none) peer_close_->code = reason.code;
        event.kind = SocketEvent::Kind::Close;
        event.code = peer_close_->code;
      }
      out.try_send(std::move(event));
    });
    for (;;) {
      beast::flat_buffer buffer;
      boost::system::error_code ec;
      const auto cancel = co_await asio::this_coro::cancellation_state;
      if (cancelled(cancel)) {
        ec = asio::error::operation_aborted;
      } else {
        CloseOnCancel guard(cancel.slot(), [this] { drop(); });
        auto [read_ec, bytes] = co_await ws_.async_read(buffer, uncancelled());
        (void)bytes;
        ec = read_ec;
      }
      if (ec) {
        ws_.control_callback();
        // After the relay's close frame (reported already) nothing else counts.
        if (!peer_close_) out.try_send(end_event(ec, ws_.reason()));
        co_return;
      }
      SocketEvent event;
      event.kind = ws_.got_text() ? SocketEvent::Kind::Text : SocketEvent::Kind::Binary;
      event.text = beast::buffers_to_string(buffer.data());
      out.try_send(std::move(event));
    }
  }

  Task<bool> write_text(std::string text) override {
    const auto cancel = co_await asio::this_coro::cancellation_state;
    if (cancelled(cancel)) co_return false;
    CloseOnCancel guard(cancel.slot(), [this] { drop(); });
    ws_.text(true);
    auto [ec, bytes] = co_await ws_.async_write(asio::buffer(text), uncancelled());
    (void)bytes;
    co_return !ec;
  }

  // The WebSocket handshake, ended by a cancellation whenever it comes.
  Task<boost::system::error_code> handshake(const std::string& host, const std::string& target) {
    const auto cancel = co_await asio::this_coro::cancellation_state;
    if (cancelled(cancel)) co_return asio::error::operation_aborted;
    CloseOnCancel guard(cancel.slot(), [this] { drop(); });
    auto [ec] = co_await ws_.async_handshake(host, target, uncancelled());
    co_return ec;
  }

  std::optional<PeerClose> peer_close() const override { return peer_close_; }

  void drop() override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  std::unique_ptr<ssl::context> tls_;  // outlives the stream that refers to it
  websocket::stream<ByteStream> ws_;
  std::optional<PeerClose> peer_close_;
};

void prepare(websocket::stream<ByteStream>& ws, std::size_t max_message_bytes) {
  ws.read_message_max(max_message_bytes);
  // Only the standard handshake headers: the desktop identifies itself by its hello.
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.erase(http::field::user_agent); }));
  // Beast's own time-outs stay off: the connect deadline is on the TCP stream
  // and the link watches for silence itself.
  websocket::stream_base::timeout none{};
  none.handshake_timeout = websocket::stream_base::none();
  none.idle_timeout = websocket::stream_base::none();
  none.keep_alive_pings = false;
  ws.set_option(none);
}

ConnectError failure(const boost::system::error_code& ec) {
  return ConnectError{.kind = classify(ec)};
}

}  // namespace

std::string_view relay_error_kind_word(RelayErrorKind kind) {
  switch (kind) {
    case RelayErrorKind::Closed:
      return "closed";
    case RelayErrorKind::Io:
      return "io";
    case RelayErrorKind::Tls:
      return "tls";
    case RelayErrorKind::Protocol:
      return "protocol";
    case RelayErrorKind::Url:
      return "url";
    case RelayErrorKind::Http:
      return "http";
    case RelayErrorKind::Other:
      break;
  }
  return "other";
}

Task<std::expected<std::unique_ptr<RelaySocket>, ConnectError>> connect_relay_socket(
    std::string url, std::size_t max_message_bytes,
    const std::function<Task<void>()>& lookup_hook) {
  auto parsed = parse_ws_url(url);
  if (!parsed) co_return std::unexpected(ConnectError{.kind = RelayErrorKind::Url});
  auto executor = co_await asio::this_coro::executor;

  // The lookup does not hear a cancellation: one that comes meanwhile ends
  // the connect at its next step.
  if (lookup_hook) co_await lookup_hook();
  tcp::resolver resolver(executor);
  auto [resolve_ec, endpoints] =
      co_await resolver.async_resolve(parsed->host, parsed->port, use_tuple);
  if (resolve_ec) co_return std::unexpected(failure(resolve_ec));

  // TCP, TLS and the WebSocket handshake: each ends at a cancellation.
  beast::tcp_stream tcp_stream(executor);
  const auto cancel = co_await asio::this_coro::cancellation_state;
  if (cancelled(cancel)) co_return std::unexpected(ConnectError{});
  boost::system::error_code connect_ec;
  {
    CloseOnCancel guard(cancel.slot(), [&tcp_stream] {
      boost::system::error_code ignored;
      tcp_stream.socket().close(ignored);
    });
    auto [ec, endpoint] = co_await tcp_stream.async_connect(endpoints, uncancelled());
    (void)endpoint;
    connect_ec = ec;
  }
  if (connect_ec) co_return std::unexpected(failure(connect_ec));

  const std::string host_header =
      parsed->explicit_port
          ? (parsed->host.find(':') != std::string::npos ? "[" + parsed->host + "]"
                                                         : parsed->host) +
                ":" + parsed->port
          : parsed->host;

  if (!parsed->tls) {
    auto socket = std::make_unique<BeastRelaySocket>(nullptr, std::move(tcp_stream));
    prepare(socket->ws(), max_message_bytes);
    auto ec = co_await socket->handshake(host_header, parsed->target);
    if (ec) co_return std::unexpected(failure(ec));
    co_return std::unique_ptr<RelaySocket>(std::move(socket));
  }

  auto tls = std::make_unique<ssl::context>(ssl::context::tls_client);
  boost::system::error_code setup_ec;
  tls->set_default_verify_paths(setup_ec);  // honours SSL_CERT_FILE
  tls->set_verify_mode(ssl::verify_peer, setup_ec);
  auto socket = std::make_unique<BeastRelaySocket>(std::move(tls), std::move(tcp_stream));
  auto& ssl_stream = socket->ws().next_layer();
  // The peer chain and the host name (or IP address) are always checked.
  if (!ssl_stream.expect_server(parsed->host)) {
    co_return std::unexpected(ConnectError{.kind = RelayErrorKind::Tls});
  }
  if (cancelled(cancel)) co_return std::unexpected(ConnectError{});
  boost::system::error_code tls_ec;
  {
    CloseOnCancel guard(cancel.slot(), [&socket] { socket->drop(); });
    auto [ec] = co_await ssl_stream.async_handshake(ssl::stream_base::client, uncancelled());
    tls_ec = ec;
  }
  if (tls_ec) co_return std::unexpected(failure(tls_ec));
  prepare(socket->ws(), max_message_bytes);
  auto ws_ec = co_await socket->handshake(host_header, parsed->target);
  if (ws_ec) co_return std::unexpected(failure(ws_ec));
  co_return std::unique_ptr<RelaySocket>(std::move(socket));
}

}  // namespace zuli::detail
