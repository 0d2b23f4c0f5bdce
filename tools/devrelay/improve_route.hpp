// The relay's improvement endpoint in devrelay: GET and PUT "/improve". Answers
// come from a queue of scripted replies (status, body, delay, or a dropped
// connection); with the queue empty the route acts as an offering relay that
// keeps the last choice: {"on": false} until a PUT says "on". Every call is
// recorded with its authorization header and body.
#pragma once

#include "json/json.hpp"
#include "json/value.hpp"
#include "util/runtime.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuli::devrelay {

struct ImproveReply {
  unsigned status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
  bool drop = false;  // close the connection without answering
};

// The scripted replies as JSON: {"status":404,"body":"...","delay_ms":10,"drop":true}.
std::expected<ImproveReply, std::string> parse_improve_reply(const json::Value& value);

struct ImproveCall {
  std::string method;
  std::optional<std::string> authorization;
  std::optional<std::string> content_type;
  std::string body;
};

class ImproveRoute {
 public:
  static bool is_improve(std::string_view target) { return target == "/improve"; }

  void push_reply(ImproveReply reply);
  std::vector<ImproveCall> calls() const;
  bool wait_for_calls(std::size_t count, std::chrono::milliseconds timeout) const;
  // The choice the unscripted relay holds.
  bool on() const;

  // Answers one request to "/improve" on the stream.
  template <typename Stream>
  Task<void> answer(Stream& stream,
                    const boost::beast::http::request<boost::beast::http::string_body>& request) {
    namespace http = boost::beast::http;
    constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
    ImproveCall call;
    call.method = std::string(request.method_string());
    call.body = request.body();
    if (auto it = request.find(http::field::authorization); it != request.end())
      call.authorization = std::string(it->value());
    if (auto it = request.find(http::field::content_type); it != request.end())
      call.content_type = std::string(it->value());
    ImproveReply reply = record_and_reply(std::move(call));
    if (reply.delay.count() > 0) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, reply.delay);
      co_await timer.async_wait(use_tuple);
    }
    if (reply.drop) co_return;  // the stream closes with the caller's frame
    http::response<http::string_body> response{static_cast<http::status>(reply.status),
                                               request.version()};
    response.keep_alive(false);
    response.set(http::field::content_type, "application/json");
    response.body() = std::move(reply.body);
    response.prepare_payload();
    co_await http::async_write(stream, response, use_tuple);
  }

 private:
  ImproveReply record_and_reply(ImproveCall call);

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::deque<ImproveReply> replies_;
  std::vector<ImproveCall> calls_;
  bool on_ = false;
};

}  // namespace zuli::devrelay
