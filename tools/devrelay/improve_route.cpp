/*
 * Parses scripted /improve replies and keeps the route's state behind one mutex: a queue of
 * pending replies, a record of every call, and the kept on/off choice. record_and_reply picks the
 * reply and records the call in one locked step, then wakes waiters, so once wait_for_calls sees a
 * call its reply has already been chosen.
 */
#include "improve_route.hpp"

namespace zuli::devrelay {

std::expected<ImproveReply, std::string> parse_improve_reply(const json::Value& value) {
  if (!value.is_object()) return std::unexpected("an improve reply is an object");
  ImproveReply reply;
  for (const auto& [key, item] : value.as_object()) {
    // Status is accepted only from 100 to 999; 42 or 1000, a wrong type or an unknown key all fall
    // to the error branch.
    if (key == "status" && item.is_u64() && item.as_u64() >= 100 && item.as_u64() <= 999) {
      reply.status = static_cast<unsigned>(item.as_u64());
    } else if (key == "body" && item.is_string()) {
      reply.body = item.as_string();
    } else if (key == "delay_ms" && item.is_u64()) {
      reply.delay = std::chrono::milliseconds(item.as_u64());
    } else if (key == "drop" && item.is_bool()) {
      reply.drop = item.as_bool();
    } else {
      return std::unexpected("bad improve reply member \"" + key + "\"");
    }
  }
  return reply;
}

void ImproveRoute::push_reply(ImproveReply reply) {
  std::lock_guard guard(lock_);
  replies_.push_back(std::move(reply));
}

std::vector<ImproveCall> ImproveRoute::calls() const {
  std::lock_guard guard(lock_);
  return calls_;
}

bool ImproveRoute::wait_for_calls(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock guard(lock_);
  // The predicate's value is returned, so false means fewer than count calls had arrived by the
  // timeout; notify_all in record_and_reply wakes this wait.
  return changed_.wait_for(guard, timeout, [&] { return calls_.size() >= count; });
}

bool ImproveRoute::on() const {
  std::lock_guard guard(lock_);
  return on_;
}

ImproveReply ImproveRoute::record_and_reply(ImproveCall call) {
  std::lock_guard guard(lock_);
  ImproveReply reply;
  // A queued reply wins for any method, even a PUT, whose choice is then ignored and on_ stays as
  // it was.
  if (!replies_.empty()) {
    reply = std::move(replies_.front());
    replies_.pop_front();
  } else if (call.method == "GET") {
    reply.body = json::write(json::Value::object({{"on", on_}}));
  } else if (call.method == "PUT") {
    auto body = json::parse(call.body);
    // A body that does not parse leaves choice null, which ends in the 400 answer.
    const json::Value* choice = body ? body->find("choice") : nullptr;
    if (choice && choice->is_string() &&
        (choice->as_string() == "on" || choice->as_string() == "off")) {
      on_ = choice->as_string() == "on";
      reply.body = json::write(json::Value::object({{"on", on_}}));
    } else {
      reply.status = 400;
      reply.body = R"({"error":"bad choice"})";
    }
  } else {
    reply.status = 405;
    reply.body = R"({"error":"method"})";
  }
  // The call is recorded whatever the answer, including 400 and 405 cases.
  calls_.push_back(std::move(call));
  changed_.notify_all();
  return reply;
}

}  // namespace zuli::devrelay
