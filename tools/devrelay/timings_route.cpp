/*
 * Turns JSON into scripted timings replies and hands them out first in, first out; push_reply and
 * next_reply share one mutex-guarded queue and request counter, so replies can be queued while
 * requests are being answered.
 */
#include "timings_route.hpp"

#include <utility>

namespace zuli::devrelay {

std::expected<TimingsReply, std::string> parse_timings_reply(const json::Value& value) {
  if (!value.is_object()) return std::unexpected("a timings reply is an object");
  TimingsReply reply;
  for (const auto& [key, item] : value.as_object()) {
    // Only a status from 100 to 999 is taken; any other key, type or range rejects the whole
    // reply, so {"status":42} fails.
    if (key == "status" && item.is_u64() && item.as_u64() >= 100 && item.as_u64() <= 999) {
      reply.status = static_cast<unsigned>(item.as_u64());
    } else if (key == "body" && item.is_string()) {
      reply.body = item.as_string();
    } else {
      return std::unexpected("bad timings reply member \"" + key + "\"");
    }
  }
  return reply;
}

void TimingsRoute::push_reply(TimingsReply reply) {
  std::lock_guard guard(lock_);
  replies_.push_back(std::move(reply));
}

std::size_t TimingsRoute::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

TimingsReply TimingsRoute::next_reply() {
  std::lock_guard guard(lock_);
  // Counted before the empty check, so requests() includes the 404 answers too.
  ++requests_;
  if (replies_.empty()) return TimingsReply{.status = 404, .body = ""};
  TimingsReply reply = std::move(replies_.front());
  replies_.pop_front();
  return reply;
}

}  // namespace zuli::devrelay
