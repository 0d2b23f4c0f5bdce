/*
 * Serves HTTP, or HTTPS when a certificate is given, on a loopback port the OS picks, with one
 * asio io_context running on the server's own thread. The constructor binds, spawns the accept
 * coroutine and then starts the thread. Each accepted socket gets a detached session that runs the
 * stream's handshake and then reads requests in a loop on the same connection. Each request is
 * recorded under the mutex before the handler's Answer is written back, so requests() can copy the
 * record from any thread while sessions run.
 */
#include "loopback/loopback_server.hpp"

#include "util/byte_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <strings.h>
#include <thread>

namespace zuli::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
// Each awaited operation yields its error code in a tuple instead of throwing, so every coroutine
// can simply return on a closed socket or a stopped acceptor.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

// Names match case-insensitively and must have the same length, so has("content-type") finds
// "Content-Type" but not "Content-Type-X".
bool SeenRequest::has(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return true;
  return false;
}

// Returns the first matching header's value; a missing header and an empty one both give "".
std::string SeenRequest::value(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  return {};
}

struct LoopbackServer::Impl {
  Handler handler;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::unique_ptr<asio::ssl::context> tls;
  std::thread thread;
  unsigned short port = 0;
  // Guards only `seen`; the handler itself runs unlocked on the io thread.
  mutable std::mutex lock;
  std::vector<SeenRequest> seen;

  // One buffer lives across the loop, so bytes read past the end of one request are kept for the
  // next on the same connection.
  asio::awaitable<void> serve(ByteStream& stream) {
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request<bhttp::string_body> request;
      auto [ec, n] = co_await bhttp::async_read(stream, buffer, request, use_tuple);
      if (ec) co_return;
      SeenRequest s;
      s.method = std::string(request.method_string());
      s.target = std::string(request.target());
      for (const auto& f : request) s.headers.emplace_back(f.name_string(), f.value());
      s.body = request.body();
      {
        // Recording comes before the handler, so even a request whose answer hangs shows in
        // requests().
        std::lock_guard g(lock);
        seen.push_back(s);
      }
      Answer answer = handler(s);
      // `hang` wins over delay_ms. The async timer parks only this session for an hour with the
      // socket open; other connections are still served.
      if (answer.hang || answer.delay_ms.count() > 0) {
        asio::steady_timer timer(io, answer.hang ? std::chrono::hours(1) : answer.delay_ms);
        co_await timer.async_wait(use_tuple);
      }
      // 11 means HTTP/1.1.
      bhttp::response<bhttp::string_body> response{static_cast<bhttp::status>(answer.status), 11};
      for (const auto& [k, v] : answer.headers) response.insert(k, v);
      response.body() = answer.body;
      // Sets Content-Length from the body.
      response.prepare_payload();
      auto [wec, wn] = co_await bhttp::async_write(stream, response, use_tuple);
      if (wec) co_return;
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    beast::tcp_stream tcp_stream(std::move(socket));
    ByteStream stream =
        tls ? ByteStream(std::move(tcp_stream), *tls) : ByteStream(std::move(tcp_stream));
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, use_tuple);
    if (ec) co_return;
    co_await serve(stream);
  }

  // Every session is detached, so a slow one never holds up later accepts; the loop ends on an
  // accept error.
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      if (ec) co_return;
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }
};

LoopbackServer::LoopbackServer(Handler handler, const TestCertificate* cert)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  if (cert) {
    impl_->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(cert->cert_pem.string());
    impl_->tls->use_private_key_file(cert->key_pem.string(), asio::ssl::context::pem);
  }
  // Port 0 lets the OS choose; the real port is read back after bind, so base_url() is right
  // before any client connects.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Spawned before the thread starts, so run() finds work and does not return at once.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

// stop() ends run() even while sessions wait on hang timers; the join must finish before impl_ and
// the io_context are destroyed.
LoopbackServer::~LoopbackServer() {
  impl_->io.stop();
  impl_->thread.join();
}

unsigned short LoopbackServer::port() const {
  return impl_->port;
}

std::string LoopbackServer::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

// Returns a copy taken under the lock.
std::vector<SeenRequest> LoopbackServer::requests() const {
  std::lock_guard g(impl_->lock);
  return impl_->seen;
}

}  // namespace zuli::test
