/*
 * Runs a loopback test server on its own one-worker runtime and answers each TCP connection by a
 * Script: the oldest one from push_script, or else the default. serve numbers the connection, can
 * do a TLS handshake, and hands the stream to serve_http. That either answers the improve, timings
 * and pairing-start routes, refuses, or upgrades /ws and pairing-wait targets to WebSocket. Each
 * open WebSocket registers a step channel in open, so act and act_on can feed Steps from other
 * threads. Recorded state lives under lock, and each change notifies changed, which the wait_for
 * helpers block on.
 */
#include "devrelay.hpp"
#include "improve_route.hpp"
#include "pairing_routes.hpp"

#include "json/json.hpp"
#include "util/byte_stream.hpp"
#include "util/channel.hpp"
#include "util/runtime.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>

namespace zuli::devrelay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using WsStream = websocket::stream<ByteStream>;
using namespace asio::experimental::awaitable_operators;

namespace {

// Awaited operations return their error code in a tuple instead of throwing, so each caller checks
// ec itself.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// ASCII case-insensitive comparison, as HTTP header names need. The lengths are compared first, so
// std::equal stays within b.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The timer expires at the latest representable time, so this suspends the coroutine until the
// runtime cancels it.
Task<void> wait_forever() {
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           std::chrono::steady_clock::time_point::max());
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

// Linear search that returns the first matching header, or nullptr. The pointer stays valid only
// while headers is unchanged.
const std::string* Handshake::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return &value;
  }
  return nullptr;
}

struct DevRelay::Impl {
  Options options;
  std::optional<ssl::context> tls;
  std::uint16_t port = 0;

  mutable std::mutex lock;
  mutable std::condition_variable changed;
  std::vector<Script> scripts;
  std::size_t connection_count = 0;
  std::vector<Handshake> handshakes;
  std::vector<Frame> frames;
  std::size_t pongs = 0;                     // pong frames received, on every connection
  // Keyed by connection number, so rbegin is the highest-numbered open connection, which
  // DevRelay::act targets.
  std::map<std::size_t, Sender<Step>> open;  // WebSocket connections by number
  // Last, so that it goes first: its tasks use every member above.
  Runtime runtime{Runtime::Options{.worker_threads = 1, .blocking_threads = 1, .name = "devrelay"}};
  std::vector<tcp::socket> held;  // under `lock`; closed before the runtime goes
  PairingRoutes pairing;
  ImproveRoute improve;
  TimingsRoute timings;

  // Each call in this file is made with lock released, so the callback may call back into
  // DevRelay.
  void emit(const json::Value& event) {
    if (options.on_event) options.on_event(event);
  }

  // Queued scripts are taken oldest first and marked queued, so serve_http can hand them back for
  // the next connection. When none is queued, a copy of the default is used.
  Script next_script() {
    std::lock_guard guard(lock);
    if (scripts.empty()) return options.default_script;
    Script script = std::move(scripts.front());
    scripts.erase(scripts.begin());
    script.queued = true;
    return script;
  }

  // Accept errors other than cancellation are skipped, so one failed accept does not stop the
  // server. operation_aborted ends the loop.
  Task<void> accept_loop(tcp::acceptor acceptor) {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      if (ec) {
        if (ec == asio::error::operation_aborted) co_return;
        continue;
      }
      runtime.spawn(serve(std::move(socket)));
    }
  }

  Task<void> serve(tcp::socket socket) {
    std::size_t conn = 0;
    {
      std::lock_guard guard(lock);
      // The counter is incremented before use, so numbers start at 1 and 0 is left to mean none.
      conn = ++connection_count;
    }
    changed.notify_all();
    emit(json::Value::object({{"event", "connection"}, {"conn", conn}}));
    // The script is taken before any bytes are read, so scripts are bound to connections in accept
    // order.
    Script script = next_script();
    if (script.hang_handshake) {
      co_await wait_forever();  // holds the socket open, answers nothing
      co_return;
    }
    beast::tcp_stream tcp_stream(std::move(socket));
    ByteStream stream =
        tls ? ByteStream(std::move(tcp_stream), *tls) : ByteStream(std::move(tcp_stream));
    // A failed TLS handshake is reported as closed with why "tls", and no handshake event is
    // emitted.
    if (tls) {
      auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, use_tuple);
      if (ec) {
        emit(json::Value::object({{"event", "closed"}, {"conn", conn}, {"why", "tls"}}));
        co_return;
      }
    }
    co_await serve_http(std::move(stream), conn, std::move(script));
  }

  Task<void> serve_http(ByteStream stream, std::size_t conn, Script script) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    auto [read_ec, read_bytes] = co_await http::async_read(stream, buffer, request, use_tuple);
    (void)read_bytes;
    // An unreadable request ends the connection with no event after the connection event.
    if (read_ec) co_return;
    Handshake handshake;
    handshake.conn = conn;
    handshake.method = std::string(request.method_string());
    handshake.target = std::string(request.target());
    json::Array header_list;
    for (const auto& field : request) {
      handshake.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      header_list.push_back(
          json::Value::array({std::string(field.name_string()), std::string(field.value())}));
    }
    {
      std::lock_guard guard(lock);
      handshakes.push_back(handshake);
    }
    changed.notify_all();
    emit(json::Value::object({{"event", "handshake"},
                              {"conn", conn},
                              {"target", handshake.target},
                              {"headers", json::Value(std::move(header_list))}}));

    // The plain HTTP routes are matched before refusal, so a script's refuse_status does not apply
    // to them. A queued script is put back at the front of the queue, so the next connection still
    // gets it.
    if (ImproveRoute::is_improve(handshake.target)) {
      if (script.queued) {  // the script belongs to the next WebSocket connection
        std::lock_guard guard(lock);
        scripts.insert(scripts.begin(), std::move(script));
      }
      co_await improve.answer(stream, request);
      emit(json::Value::object({{"event", "improve"},
                                {"conn", conn},
                                {"method", handshake.method},
                                {"body", request.body()}}));
      co_return;
    }
    if (TimingsRoute::is_timings(handshake.method, handshake.target)) {
      if (script.queued) {  // the script belongs to the next WebSocket connection
        std::lock_guard guard(lock);
        scripts.insert(scripts.begin(), std::move(script));
      }
      // Status and body come from the timings route's reply. keep_alive false makes this the only
      // response on the connection.
      TimingsReply reply = timings.next_reply();
      http::response<http::string_body> response{static_cast<http::status>(reply.status),
                                                 request.version()};
      response.keep_alive(false);
      response.set(http::field::content_type, "application/json");
      response.body() = std::move(reply.body);
      response.prepare_payload();
      co_await http::async_write(stream, response, use_tuple);
      co_return;
    }
    if (PairingRoutes::is_start(handshake.method, handshake.target)) {
      if (script.queued) {  // the script belongs to the next WebSocket connection
        std::lock_guard guard(lock);
        scripts.insert(scripts.begin(), std::move(script));
      }
      co_await pairing.answer_start(stream, request.version());
      co_return;
    }
    // A script's refuse status takes precedence. Otherwise, anything but a WebSocket upgrade on
    // /ws or on a pairing-wait target gets 404.
    std::optional<unsigned> refuse = script.refuse_status;
    const bool ws_target = request.target() == "/ws" || PairingRoutes::is_wait(handshake.target);
    if (!refuse && (!ws_target || !websocket::is_upgrade(request))) refuse = 404;
    if (refuse) {
      http::response<http::string_body> response{static_cast<http::status>(*refuse),
                                                 request.version()};
      response.keep_alive(false);
      response.body() = "refused\n";
      response.prepare_payload();
      co_await http::async_write(stream, response, use_tuple);
      emit(json::Value::object({{"event", "closed"}, {"conn", conn}, {"why", "refused"}}));
      co_return;
    }

    WsStream ws(std::move(stream));
    // Accepts messages up to 64 MiB, which is 67108864 bytes.
    ws.read_message_max(64 * 1024 * 1024);
    auto [accept_ec] = co_await ws.async_accept(request, use_tuple);
    if (accept_ec) co_return;

    // control carries Steps from act and act_on; seen carries one token per received frame, so
    // WaitFrames can count frames.
    auto [control_tx, control_rx] = unbounded_channel<Step>();
    auto [seen_tx, seen_rx] = unbounded_channel<int>();
    {
      std::lock_guard guard(lock);
      open.emplace(conn, std::move(control_tx));
    }
    // Told only now: a phone that acts on this event finds the connection open.
    emit(
        json::Value::object({{"event", "accepted"}, {"conn", conn}, {"target", handshake.target}}));
    // A deaf connection has no reader, so no frames or pongs are recorded for it, and act alone
    // keeps the connection alive until it is cancelled.
    if (script.deaf) {
      co_await act(ws, std::move(script.steps), std::move(control_rx), std::move(seen_rx));
    } else {
      // The || operator cancels the other branch when one completes. act only ends in
      // wait_forever, so here the connection ends when read_frames hits a read error, such as the
      // peer closing.
      co_await (read_frames(ws, conn, std::move(seen_tx)) ||
                act(ws, std::move(script.steps), std::move(control_rx), std::move(seen_rx)));
    }
    {
      std::lock_guard guard(lock);
      open.erase(conn);
    }
    changed.notify_all();
    emit(json::Value::object({{"event", "closed"}, {"conn", conn}}));
  }

  Task<void> read_frames(WsStream& ws, std::size_t conn, Sender<int> seen) {
    // Pongs are counted for all connections together, through the callback Beast calls while
    // reading. This is why a deaf connection adds none.
    ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::pong) return;
      {
        std::lock_guard guard(lock);
        ++pongs;
      }
      changed.notify_all();
    });
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, bytes] = co_await ws.async_read(buffer, use_tuple);
      (void)bytes;
      // Any read error, including the peer's close, ends the reader.
      if (ec) co_return;
      Frame frame{
          .conn = conn, .text = beast::buffers_to_string(buffer.data()), .binary = !ws.got_text()};
      emit(json::Value::object({{"event", "frame"}, {"conn", conn}, {"text", frame.text}}));
      {
        std::lock_guard guard(lock);
        frames.push_back(std::move(frame));
      }
      changed.notify_all();
      // The channel is unbounded, and the send result is ignored.
      seen.try_send(1);
    }
  }

  Task<void> act(WsStream& ws, std::vector<Step> steps, Receiver<Step> control,
                 Receiver<int> seen) {
    // seen_count persists across the scripted steps and the later live steps. So wait_frames
    // counts frames since the connection opened: after two frames, wait_frames 2 returns at once.
    std::size_t seen_count = 0;
    for (auto& step : steps) co_await run_step(ws, step, seen, seen_count);
    for (;;) {
      // Live steps from act and act_on run in arrival order, after the script's steps. An empty
      // result ends the loop.
      std::optional<Step> step = co_await control.recv_async();
      if (!step) break;
      co_await run_step(ws, *step, seen, seen_count);
    }
    // Keeps act from completing, so the reader decides when the connection ends.
    co_await wait_forever();
  }

  Task<void> run_step(WsStream& ws, const Step& step, Receiver<int>& seen,
                      std::size_t& seen_count) {
    switch (step.kind) {
      case Step::Kind::WaitFrames:
        while (seen_count < step.frames) {
          std::optional<int> one = co_await seen.recv_async();
          // If the frame channel closes, the step waits forever rather than counting past the
          // missing frames.
          if (!one) co_await wait_forever();
          ++seen_count;
        }
        break;
      case Step::Kind::Welcome: {
        json::Value welcome =
            json::Value::object({{"type", "welcome"}, {"role", "desktop"}, {"user_id", step.text}});
        co_await write_text(ws, json::write(welcome));
        break;
      }
      case Step::Kind::Send:
        co_await write_text(ws, step.text);
        break;
      case Step::Kind::Ping:
        co_await ws.async_ping({}, use_tuple);
        break;
      case Step::Kind::Close:
        co_await ws.async_close(websocket::close_reason(step.code), use_tuple);
        break;
      case Step::Kind::CloseAndHold: {
        // Written past the WebSocket stream, which would otherwise read the
        // answer and end the connection; then the socket is taken from it.
        const unsigned char frame[] = {0x88, 0x02, static_cast<unsigned char>(step.code >> 8),
                                       static_cast<unsigned char>(step.code & 0xFF)};
        // The code is written high byte first: 1000 gives 0x03, then 0xE8.
        co_await asio::async_write(ws.next_layer(), asio::buffer(frame), use_tuple);
        std::lock_guard guard(lock);
        // The released socket is kept in held, so the peer sees the connection stay open after the
        // close frame.
        held.push_back(beast::get_lowest_layer(ws).release_socket());
        break;
      }
      case Step::Kind::Drop: {
        // The program may have closed the connection first: then there is
        // nothing left to shut down.
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws).close();
        break;
      }
      case Step::Kind::Pause: {
        // The timer result is taken as a tuple, so a cancelled pause ends without throwing.
        asio::steady_timer timer(co_await asio::this_coro::executor, step.duration);
        co_await timer.async_wait(use_tuple);
        break;
      }
    }
  }

  static Task<void> write_text(WsStream& ws, const std::string& text) {
    // Marks the outgoing message as a text frame before writing it.
    ws.text(true);
    co_await ws.async_write(asio::buffer(text), use_tuple);
  }

  template <typename Pred>
  bool wait(std::chrono::milliseconds timeout, Pred pred) const {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, timeout, pred);
  }
};

DevRelay::DevRelay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DevRelay::~DevRelay() = default;  // the runtime aborts every connection and the acceptor

std::expected<std::unique_ptr<DevRelay>, std::string> DevRelay::start(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  // TLS is set up before listening, so a bad certificate or key fails start before any port is
  // opened.
  if (impl->options.tls) {
    boost::system::error_code ec;
    impl->tls.emplace(ssl::context::tls_server);
    impl->tls->use_certificate_chain_file(impl->options.tls->cert_pem_path, ec);
    if (ec) return std::unexpected("cannot read the certificate: " + ec.message());
    impl->tls->use_private_key_file(impl->options.tls->key_pem_path, ssl::context::pem, ec);
    if (ec) return std::unexpected("cannot read the private key: " + ec.message());
  }
  boost::system::error_code ec;
  tcp::acceptor acceptor(impl->runtime.executor());
  // Binds to loopback only. Port 0 lets the system choose a port, which is then read back from
  // local_endpoint.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), impl->options.port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("cannot listen: " + ec.message());
  impl->port = acceptor.local_endpoint().port();
  // raw is taken before impl is moved into the DevRelay. The accept loop keeps using the same Impl
  // object through it.
  Impl* raw = impl.get();
  raw->runtime.spawn(raw->accept_loop(std::move(acceptor)));
  return std::unique_ptr<DevRelay>(new DevRelay(std::move(impl)));
}

ImproveRoute& DevRelay::improve() {
  return impl_->improve;
}

TimingsRoute& DevRelay::timings() {
  return impl_->timings;
}

PairingRoutes& DevRelay::pairing() {
  return impl_->pairing;
}

std::uint16_t DevRelay::port() const {
  return impl_->port;
}

std::string DevRelay::base_url() const {
  return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(impl_->port);
}

void DevRelay::push_script(Script script) {
  std::lock_guard guard(impl_->lock);
  impl_->scripts.push_back(std::move(script));
}

std::size_t DevRelay::connections() const {
  std::lock_guard guard(impl_->lock);
  return impl_->connection_count;
}

std::size_t DevRelay::open_connections() const {
  std::lock_guard guard(impl_->lock);
  return impl_->open.size();
}

std::vector<Handshake> DevRelay::handshakes() const {
  std::lock_guard guard(impl_->lock);
  return impl_->handshakes;
}

std::size_t DevRelay::pongs() const {
  std::lock_guard guard(impl_->lock);
  return impl_->pongs;
}

std::vector<Frame> DevRelay::frames() const {
  std::lock_guard guard(impl_->lock);
  return impl_->frames;
}

std::vector<Frame> DevRelay::frames_of(std::size_t conn) const {
  std::lock_guard guard(impl_->lock);
  std::vector<Frame> out;
  for (const auto& frame : impl_->frames) {
    if (frame.conn == conn) out.push_back(frame);
  }
  return out;
}

bool DevRelay::wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout, [&] { return impl_->connection_count >= count; });
}

bool DevRelay::wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout, [&] { return impl_->frames.size() >= count; });
}

bool DevRelay::wait_for_no_open(std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout, [&] { return impl_->open.empty(); });
}

// Sends to the highest-numbered open connection. Returns false when none is open or the channel
// does not accept the step.
bool DevRelay::act(Step step) {
  std::lock_guard guard(impl_->lock);
  if (impl_->open.empty()) return false;
  return impl_->open.rbegin()->second.try_send(std::move(step)) == SendStatus::sent;
}

bool DevRelay::act_on(std::size_t conn, Step step) {
  std::lock_guard guard(impl_->lock);
  auto it = impl_->open.find(conn);
  if (it == impl_->open.end()) return false;
  return it->second.try_send(std::move(step)) == SendStatus::sent;
}

std::expected<Step, std::string> parse_step(const json::Value& value) {
  // A step has exactly one member. For example, {"close": 1000} gives a Close step with code 1000,
  // while {"close": 70000} exceeds 0xFFFF and falls through to the unknown step error.
  if (!value.is_object() || value.as_object().size() != 1) {
    return std::unexpected("a step is an object with one member");
  }
  const auto& [name, arg] = value.as_object().front();
  if (name == "wait_frames" && arg.is_u64()) return Step::wait_frames(arg.as_u64());
  if (name == "welcome" && arg.is_string()) return Step::welcome(arg.as_string());
  if (name == "send" && arg.is_string()) return Step::send(arg.as_string());
  // ping and drop ignore their argument.
  if (name == "ping") return Step::ping();
  if (name == "close" && arg.is_u64() && arg.as_u64() <= 0xFFFF) {
    return Step::close(static_cast<std::uint16_t>(arg.as_u64()));
  }
  if (name == "close_and_hold" && arg.is_u64() && arg.as_u64() <= 0xFFFF) {
    return Step::close_and_hold(static_cast<std::uint16_t>(arg.as_u64()));
  }
  if (name == "drop") return Step::drop();
  if (name == "pause_ms" && arg.is_u64()) {
    return Step::pause(std::chrono::milliseconds(arg.as_u64()));
  }
  return std::unexpected("unknown step \"" + name + "\"");
}

std::expected<Script, std::string> parse_script(const json::Value& value) {
  if (!value.is_object()) return std::unexpected("a script is an object");
  Script script;
  if (const auto* refuse = value.find("refuse")) {
    // refuse must be between 100 and 999 inclusive. hang and deaf are set only by a JSON true; any
    // other value, such as 1, reads as false.
    if (!refuse->is_u64() || refuse->as_u64() < 100 || refuse->as_u64() > 999) {
      return std::unexpected("\"refuse\" takes an HTTP status");
    }
    script.refuse_status = static_cast<unsigned>(refuse->as_u64());
  }
  if (const auto* hang = value.find("hang"))
    script.hang_handshake = hang->is_bool() && hang->as_bool();
  if (const auto* deaf = value.find("deaf")) script.deaf = deaf->is_bool() && deaf->as_bool();
  if (const auto* steps = value.find("steps")) {
    if (!steps->is_array()) return std::unexpected("\"steps\" is an array");
    for (const auto& item : steps->as_array()) {
      auto step = parse_step(item);
      // The first bad step fails the whole script with that step's message.
      if (!step) return std::unexpected(step.error());
      script.steps.push_back(std::move(*step));
    }
  }
  return script;
}

}  // namespace zuli::devrelay
