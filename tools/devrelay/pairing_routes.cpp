/*
 * Builds the pairing route's JSON texts and picks each POST /pair/start answer. next_answer
 * numbers requests from 1 under the lock, takes the oldest pushed answer if any, and fills an
 * absent body with a fresh session for that number.
 */
#include "pairing_routes.hpp"

#include <ctime>

namespace zuli::devrelay {

json::Value fresh_session(std::size_t n) {
  const auto id = std::to_string(n);
  const auto expires_at = static_cast<std::uint64_t>(std::time(nullptr)) + 300;
  return json::Value::object({{"session_id", "s-" + id},
                              {"secret", "k-" + id},
                              {"expires_at_epoch", expires_at},
                              {"qr", "zuli://pair?s=s-" + id}});
}

std::string pair_request_text(std::string_view email, std::string_view phone_name) {
  return json::write(json::Value::object(
      {{"type", "pair_request"}, {"email", email}, {"phone_name", phone_name}}));
}

std::string pair_result_text(bool allowed, std::optional<std::string_view> device_id,
                             std::optional<std::string_view> device_token) {
  json::Value result = json::Value::object({{"type", "pair_result"}, {"allowed", allowed}});
  // The device fields are added only when given; a refusal without them carries only type and
  // allowed.
  if (device_id) result.set("device_id", *device_id);
  if (device_token) result.set("device_token", *device_token);
  return json::write(result);
}

std::expected<StartAnswer, std::string> parse_start_answer(const json::Value& value) {
  if (!value.is_object()) return std::unexpected("a start answer is an object");
  StartAnswer answer;
  for (const auto& [key, item] : value.as_object()) {
    if (key == "status" && item.is_u64() && item.as_u64() >= 100 && item.as_u64() <= 999) {
      answer.status = static_cast<unsigned>(item.as_u64());
    } else if (key == "body" && item.is_string()) {
      answer.body = item.as_string();
    } else if (key == "delay_ms" && item.is_u64()) {
      answer.delay = std::chrono::milliseconds(item.as_u64());
    } else if (key == "drop" && item.is_bool()) {
      answer.drop = item.as_bool();
    } else {
      return std::unexpected("bad start answer member \"" + key + "\"");
    }
  }
  return answer;
}

StartAnswer PairingRoutes::next_answer() {
  std::lock_guard guard(lock_);
  // The counter grows on every request, scripted or not, so a fresh session after two scripted
  // answers is numbered 3.
  const std::size_t n = ++requests_;
  StartAnswer answer;
  if (!answers_.empty()) {
    answer = std::move(answers_.front());
    answers_.pop_front();
  }
  // A scripted answer with a body keeps it; one giving only status, delay or drop still gets a
  // fresh session body.
  if (!answer.body) answer.body = json::write(fresh_session(n));
  return answer;
}

}  // namespace zuli::devrelay
