#include "pairing_relay.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

namespace zuli::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct SendText {
  std::string text;
};
struct SendClose {};
struct Drop {};
using Action = std::variant<SendText, SendClose, Drop>;

}  // namespace

struct WaitSession {
  explicit WaitSession(tcp::socket socket) : stream(std::move(socket)) {}
  ws::stream<beast::tcp_stream> stream;
  std::deque<Action> actions;        // io thread only
  bool acting = false;               // io thread only
  std::deque<std::string> received;  // under Impl::lock
  bool closed = false;               // under Impl::lock
};

struct PairingRelay::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  unsigned short port = 0;

  mutable std::mutex lock;
  std::condition_variable changed;
  StartAnswer start_answer{200, "{}"};
  unsigned refusal = 0;
  int starts = 0;
  std::vector<std::string> targets;
  std::vector<std::shared_ptr<WaitSession>> sessions;  // accepted or refused, in order

  void notify() { changed.notify_all(); }

  asio::awaitable<void> act(std::shared_ptr<WaitSession> s) {
    s->acting = true;
    while (!s->actions.empty()) {
      Action action = std::move(s->actions.front());
      s->actions.pop_front();
      if (auto* send = std::get_if<SendText>(&action)) {
        s->stream.text(true);
        co_await s->stream.async_write(asio::buffer(send->text), use_tuple);
      } else if (std::holds_alternative<SendClose>(action)) {
        co_await s->stream.async_close(ws::close_code::normal, use_tuple);
      } else {
        beast::error_code ignored;
        beast::get_lowest_layer(s->stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(s->stream).socket().close(ignored);
      }
    }
    s->acting = false;
  }

  void enqueue(std::size_t i, Action action) {
    std::shared_ptr<WaitSession> s;
    {
      std::lock_guard g(lock);
      if (i >= sessions.size()) return;
      s = sessions[i];
    }
    asio::post(io, [this, s, action = std::move(action)]() mutable {
      s->actions.push_back(std::move(action));
      if (!s->acting) asio::co_spawn(io, act(s), asio::detached);
    });
  }

  asio::awaitable<void> read_loop(std::shared_ptr<WaitSession> s) {
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, n] = co_await s->stream.async_read(buffer, use_tuple);
      std::lock_guard g(lock);
      if (ec) {
        s->closed = true;
        notify();
        co_return;
      }
      s->received.push_back(beast::buffers_to_string(buffer.data()));
      notify();
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    bhttp::request<bhttp::string_body> request;
    auto [ec, n] = co_await bhttp::async_read(stream, buffer, request, use_tuple);
    if (ec) co_return;
    const std::string target(request.target());

    if (target == "/pair/start" && request.method() == bhttp::verb::post) {
      StartAnswer answer;
      {
        std::lock_guard g(lock);
        ++starts;
        answer = start_answer;
        notify();
      }
      bhttp::response<bhttp::string_body> response{static_cast<bhttp::status>(answer.status), 11};
      response.set(bhttp::field::content_type, "application/json");
      response.body() = answer.body;
      response.prepare_payload();
      co_await bhttp::async_write(stream, response, use_tuple);
      co_return;
    }

    if (target.starts_with("/pair/wait/") && ws::is_upgrade(request)) {
      unsigned refuse = 0;
      {
        std::lock_guard g(lock);
        refuse = refusal;
      }
      if (refuse != 0) {
        {
          std::lock_guard g(lock);
          targets.push_back(target);
          sessions.push_back(nullptr);
          notify();
        }
        bhttp::response<bhttp::string_body> response{static_cast<bhttp::status>(refuse), 11};
        response.prepare_payload();
        co_await bhttp::async_write(stream, response, use_tuple);
        co_return;
      }
      auto s = std::make_shared<WaitSession>(stream.release_socket());
      auto [accept_ec] = co_await s->stream.async_accept(request, use_tuple);
      if (accept_ec) co_return;
      {
        std::lock_guard g(lock);
        targets.push_back(target);
        sessions.push_back(s);
        notify();
      }
      co_await read_loop(s);
      co_return;
    }

    bhttp::response<bhttp::string_body> response{bhttp::status::not_found, 11};
    response.prepare_payload();
    co_await bhttp::async_write(stream, response, use_tuple);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      if (ec) co_return;
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }

  template <typename Pred>
  bool wait(std::chrono::milliseconds timeout, Pred pred) {
    std::unique_lock g(lock);
    return changed.wait_for(g, timeout, pred);
  }
};

PairingRelay::PairingRelay() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

PairingRelay::~PairingRelay() {
  impl_->io.stop();
  impl_->thread.join();
}

std::string PairingRelay::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void PairingRelay::set_start_answer(StartAnswer answer) {
  std::lock_guard g(impl_->lock);
  impl_->start_answer = std::move(answer);
}

void PairingRelay::set_wait_refusal(unsigned status) {
  std::lock_guard g(impl_->lock);
  impl_->refusal = status;
}

int PairingRelay::start_count() const {
  std::lock_guard g(impl_->lock);
  return impl_->starts;
}

bool PairingRelay::wait_for_sockets(std::size_t n, std::chrono::milliseconds timeout) {
  return impl_->wait(timeout, [&] { return impl_->sessions.size() >= n; });
}

std::vector<std::string> PairingRelay::wait_targets() const {
  std::lock_guard g(impl_->lock);
  return impl_->targets;
}

void PairingRelay::send(std::size_t i, std::string text) {
  impl_->enqueue(i, SendText{std::move(text)});
}
void PairingRelay::close(std::size_t i) {
  impl_->enqueue(i, SendClose{});
}
void PairingRelay::drop(std::size_t i) {
  impl_->enqueue(i, Drop{});
}

std::optional<std::string> PairingRelay::next_received(std::size_t i,
                                                       std::chrono::milliseconds timeout) {
  std::optional<std::string> out;
  impl_->wait(timeout, [&] {
    if (i >= impl_->sessions.size() || !impl_->sessions[i]) return false;
    auto& received = impl_->sessions[i]->received;
    if (received.empty()) return false;
    out = std::move(received.front());
    received.pop_front();
    return true;
  });
  return out;
}

bool PairingRelay::wait_closed(std::size_t i, std::chrono::milliseconds timeout) {
  return impl_->wait(timeout, [&] {
    return i < impl_->sessions.size() && impl_->sessions[i] && impl_->sessions[i]->closed;
  });
}

}  // namespace zuli::test
