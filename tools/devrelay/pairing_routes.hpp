// The relay's pairing endpoints in devrelay. POST /pair/start answers from a
// queue of scripted answers (status, body, delay, or a dropped connection);
// when the queue is empty it opens a fresh session. The wait socket
// "/pair/wait/{session_id}?k={secret}" is an ordinary scripted WebSocket
// connection: its Script sends the phone's pair_request and the relay's
// pair_result, waits for the desktop's decide frames, closes or drops.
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
#include <cstddef>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zuli::devrelay {

struct StartAnswer {
  unsigned status = 200;
  std::optional<std::string> body;  // none: a fresh session (fresh_session)
  std::chrono::milliseconds delay{0};
  bool drop = false;  // close the connection without answering
};

// The scripted answers as JSON: {"status":404,"body":"...","delay_ms":10,"drop":true}.
std::expected<StartAnswer, std::string> parse_start_answer(const json::Value& value);

// Session n of a run: {"session_id":"s-n","secret":"k-n","expires_at_epoch":<now+300>,
// "qr":"zuli://pair?s=s-n"}.
json::Value fresh_session(std::size_t n);

// Ready-made texts for the wait socket's script.
std::string pair_request_text(std::string_view email, std::string_view phone_name);
std::string pair_result_text(bool allowed, std::optional<std::string_view> device_id,
                             std::optional<std::string_view> device_token);

class PairingRoutes {
 public:
  static bool is_start(std::string_view method, std::string_view target) {
    return method == "POST" && target == "/pair/start";
  }
  static bool is_wait(std::string_view target) { return target.starts_with("/pair/wait/"); }

  void push_start_answer(StartAnswer answer) {
    std::lock_guard guard(lock_);
    answers_.push_back(std::move(answer));
  }
  std::size_t start_requests() const {
    std::lock_guard guard(lock_);
    return requests_;
  }

  // Answers one POST /pair/start on the stream.
  template <typename Stream>
  Task<void> answer_start(Stream& stream, unsigned version) {
    namespace http = boost::beast::http;
    constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
    StartAnswer answer = next_answer();
    if (answer.delay.count() > 0) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, answer.delay);
      co_await timer.async_wait(use_tuple);
    }
    if (answer.drop) co_return;  // the stream closes with the caller's frame
    http::response<http::string_body> response{static_cast<http::status>(answer.status), version};
    response.keep_alive(false);
    response.set(http::field::content_type, "application/json");
    response.body() = std::move(*answer.body);
    response.prepare_payload();
    co_await http::async_write(stream, response, use_tuple);
  }

 private:
  StartAnswer next_answer();

  mutable std::mutex lock_;
  std::deque<StartAnswer> answers_;
  std::size_t requests_ = 0;
};

}  // namespace zuli::devrelay
