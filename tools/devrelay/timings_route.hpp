// The relay's recent-timings endpoint in devrelay: GET "/debug/timings".
// Answers come from a queue of scripted replies (status and body); with the
// queue empty the route answers 404, as a relay whose debug pages are off.
#pragma once

#include "json/value.hpp"

#include <cstddef>
#include <deque>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

namespace zuli::devrelay {

struct TimingsReply {
  unsigned status = 200;
  std::string body;
};

// The scripted replies as JSON: {"status":503,"body":"..."}.
std::expected<TimingsReply, std::string> parse_timings_reply(const json::Value& value);

class TimingsRoute {
 public:
  static bool is_timings(std::string_view method, std::string_view target) {
    return method == "GET" && target == "/debug/timings";
  }

  void push_reply(TimingsReply reply);
  std::size_t requests() const;
  // The next scripted reply, else 404 with an empty body; counts the request.
  TimingsReply next_reply();

 private:
  mutable std::mutex lock_;
  std::deque<TimingsReply> replies_;
  std::size_t requests_ = 0;
};

}  // namespace zuli::devrelay
