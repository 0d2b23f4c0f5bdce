/*
 * Starts pairing sessions against the relay and carries the user's answers to them.
 * request_pairing_session serializes callers on the pairing lock and reuses or drops the pending
 * session. It then POSTs /pair/start, decodes the reply and spawns the listener on the wait
 * address. Last, it stores a PendingPairing that holds the listener handle, the decision sender
 * and the shared closed flag. decide_pairing later pushes the user's answer into that sender under
 * the same decision lock.
 */
#include "pairing/pairing.hpp"
#include "util/task_set.hpp"

// GCC 12 mistakes the frame allocation of Asio coroutines for a mismatched
// new/delete pair once they are inlined at -O2.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "connection/relay_link.hpp"
#include "core/core.hpp"
#include "credentials/credentials.hpp"
#include "http/http_client.hpp"
#include "json/json.hpp"
#include "pairing/listener.hpp"
#include "shell/shell.hpp"
#include "util/log.hpp"

#include <fmt/format.h>

#include <array>

namespace zuli {
namespace {

constexpr std::string_view kMainWindow = "main";
// Member names in array-form order; take_field's index refers to this order, and index 2 is the
// only numeric field.
constexpr std::array<std::string_view, 4> kStartFields = {"session_id", "secret",
                                                          "expires_at_epoch", "qr"};

// How a JSON value is named in a type error.
std::string unexpected_text(const json::Value& value) {
  if (value.is_null()) return "null";
  if (value.is_bool()) return fmt::format("boolean `{}`", value.as_bool());
  if (value.is_u64()) return fmt::format("integer `{}`", value.as_u64());
  if (value.is_i64()) return fmt::format("integer `{}`", value.as_i64());
  if (value.is_double()) return fmt::format("floating point `{}`", value.as_number());
  if (value.is_string()) return fmt::format("string {}", json::write(value));
  if (value.is_array()) return "sequence";
  return "map";
}

std::expected<void, std::string> take_field(StartResponse& out, std::size_t index,
                                            const json::Value& value) {
  // expires_at_epoch accepts any JSON number, integral or not; an integer 90 is stored as 90.0.
  if (index == 2) {
    if (!value.is_number())
      return std::unexpected(fmt::format("invalid type: {}, expected f64", unexpected_text(value)));
    out.expires_at_epoch = value.as_number();
    return {};
  }
  if (!value.is_string())
    return std::unexpected(
        fmt::format("invalid type: {}, expected a string", unexpected_text(value)));
  // Indices 0, 1 and 3 select session_id, secret and qr; callers pass only indices below
  // kStartFields.size().
  std::string& slot = index == 0 ? out.session_id : index == 1 ? out.secret : out.qr;
  slot = value.as_string();
  return {};
}

json::Value session_answer(const std::string& qr, double expires_at) {
  return json::Value::object({{"qr", qr}, {"expires_at", expires_at}});
}

// Callers take the record out of Core and release the decision lock before calling this, so abort
// runs without that lock held.
void drop_pending(std::optional<PendingPairing> pending) {
  if (!pending) return;
  pending->listener.abort();
  // The decision queue closes with the record.
}

}  // namespace

std::expected<StartResponse, std::string> read_start_response(const json::Value& body) {
  StartResponse out;
  // The array form needs exactly four items: ["s", "k", 90, "q"] gives session_id s, secret k,
  // expiry 90.0 and qr q.
  if (body.is_array()) {
    const auto& items = body.as_array();
    if (items.size() != kStartFields.size())
      return std::unexpected(fmt::format(
          "invalid length {}, expected struct StartResponse with 4 elements", items.size()));
    for (std::size_t i = 0; i < items.size(); ++i)
      if (auto taken = take_field(out, i, items[i]); !taken) return std::unexpected(taken.error());
    return out;
  }
  if (!body.is_object())
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct StartResponse", unexpected_text(body)));
  std::array<bool, 4> seen{};
  for (const auto& [key, value] : body.as_object()) {
    std::size_t index = kStartFields.size();
    // An unknown key leaves index at 4 and is skipped.
    for (std::size_t i = 0; i < kStartFields.size(); ++i)
      if (kStartFields[i] == key) index = i;
    if (index == kStartFields.size()) continue;  // other members are skipped
    if (seen[index]) return std::unexpected(fmt::format("duplicate field `{}`", key));
    seen[index] = true;
    if (auto taken = take_field(out, index, value); !taken) return std::unexpected(taken.error());
  }
  // Only the first missing member is reported, in field order.
  for (std::size_t i = 0; i < kStartFields.size(); ++i)
    if (!seen[i]) return std::unexpected(fmt::format("missing field `{}`", kStartFields[i]));
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Bytes are taken as unsigned, so c >> 4 stays within 0..15: a space (0x20) becomes %20 and '/'
  // becomes %2F.
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string pairing_wait_address(std::string_view ws_base, std::string_view session_id,
                                 std::string_view secret) {
  return fmt::format("{}/pair/wait/{}?k={}", ws_base, percent_encode(session_id),
                     percent_encode(secret));
}

void open_pairing_window(Shell& shell) {
  // An existing window is restored, shown and focused instead of being created a second time, and
  // failures of these calls are ignored.
  if (shell.window_exists(kMainWindow)) {
    (void)shell.unminimize_window(kMainWindow);
    (void)shell.show_window(kMainWindow);
    (void)shell.focus_window(kMainWindow);
    return;
  }
  WindowRecord record;
  record.label = std::string(kMainWindow);
  record.url = "index.html";
  record.title = "Zuli";
  record.width = 440;
  record.height = 640;
  if (auto created = shell.create_window(record); !created)
    log::warn(log::kCommandsTarget, "cannot open the pairing window: {}", created.error());
}

Task<std::expected<json::Value, std::string>> request_pairing_session(std::shared_ptr<Core> core,
                                                                      PairingServices services) {
  // The pairing lock is held until the coroutine returns, so concurrent start requests run one
  // after another and cannot both create a session.
  auto held = co_await core->pairing->lock.lock();

  // A session still untouched and young enough is answered again as it is.
  std::optional<PendingPairing> replaced;
  {
    std::lock_guard guard(core->pairing->decision.lock);
    auto& pending = core->pairing->decision.value;
    // A session created 30 s ago with no event yet is answered again with its first qr and expiry.
    // At 50 s, or after any event, it is replaced.
    if (pending && !pending->closed->load() &&
        services.clock->now() - pending->created < kPairingReuseLimit)
      co_return session_answer(pending->qr, pending->expires_at);
    // The old record is taken out here and aborted after the lock is released.
    replaced = std::exchange(pending, std::nullopt);
  }
  drop_pending(std::move(replaced));

  // Checked after the old session is dropped, so an already-paired desktop ends up with no pending
  // session.
  if (core->credentials && read_device_token(*core->credentials))
    co_return std::unexpected(std::string("already paired"));

  // fetch_add returns the old value, so 3 becomes 4 and this session's generation is 4; older
  // listeners hold a smaller number and stop.
  const std::uint64_t generation = core->pairing_generation.fetch_add(1) + 1;

  // Trailing slashes are stripped so the path joins with one slash: "x//" becomes "x/pair/start".
  std::string base = core->relay_url;
  while (base.ends_with('/')) base.pop_back();
  if (!core->http) co_return std::unexpected(std::string("relay unreachable: no HTTP client"));
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = base + "/pair/start";
  const HttpResult answer = co_await core->http->send(std::move(request));
  // Transport failure, non-success status, invalid JSON and a wrong body shape each return their
  // own error text, checked in that order.
  if (!answer) co_return std::unexpected("relay unreachable: " + answer.error().text);
  if (!answer->success())
    co_return std::unexpected("/pair/start answered " + status_text(answer->status));
  auto body = answer->json();
  if (!body) co_return std::unexpected("bad /pair/start response: " + body.error().text);
  auto start = read_start_response(*body);
  if (!start)
    co_return std::unexpected("bad /pair/start response: error decoding response body: " +
                              start.error());

  log::info(log::kCommandsTarget, "pairing session {} started", start->session_id);

  const std::string ws_base =
      services.ws_base ? services.ws_base(core->relay_url) : relay_ws_base(core->relay_url);
  const std::string wait_address = pairing_wait_address(ws_base, start->session_id, start->secret);

  // decision_tx goes into the record for decide_pairing; the receiver and both ends of the event
  // queue go to the listener.
  auto [decision_tx, decision_rx] = unbounded_channel<PairingDecision>();
  auto [event_tx, event_rx] = unbounded_channel<PairEvent>();
  auto closed = std::make_shared<std::atomic<bool>>(false);

  detail::ListenerArgs args{core,
                            services,
                            wait_address,
                            std::move(decision_rx),
                            std::move(event_tx),
                            std::move(event_rx),
                            closed,
                            generation};
  // Without a runtime in services, the listener runs on the process-wide default runtime.
  Runtime& runtime = services.runtime ? *services.runtime : default_runtime();
  TaskHandle listener = detail::spawn_pairing_listener(runtime, std::move(args));
  // It talks to the pairing window: exit ends it before the shell goes.
  core->shell_tasks->add(listener);

  if (services.close_approval_code) services.close_approval_code();

  PendingPairing record;
  record.qr = start->qr;
  record.expires_at = start->expires_at_epoch;
  // created is the time that the reuse check measures against kPairingReuseLimit.
  record.created = services.clock->now();
  record.listener = listener;
  record.decisions = std::move(decision_tx);
  record.closed = closed;
  {
    std::lock_guard guard(core->pairing->decision.lock);
    // Whatever record is present now is swapped out and, like the earlier one, dropped after the
    // lock is released.
    replaced = std::exchange(core->pairing->decision.value, std::move(record));
  }
  drop_pending(std::move(replaced));

  co_return session_answer(start->qr, start->expires_at_epoch);
}

std::expected<void, std::string> decide_pairing(Core& core, bool allow,
                                                std::optional<std::string> name) {
  PairingDecision decision;
  decision.allow = allow;
  // An empty name counts as no name, and a denial never carries one.
  if (allow && name && !name->empty()) decision.name = std::move(name);
  // The lock is held across the send, so the record cannot be replaced between the check and
  // try_send.
  std::lock_guard guard(core.pairing->decision.lock);
  if (!core.pairing->decision.value) return std::unexpected(std::string("no pairing in progress"));
  // Any status other than `sent` means the listener no longer holds its receiver, as happens once
  // its task has ended.
  if (core.pairing->decision.value->decisions.try_send(std::move(decision)) != SendStatus::sent)
    return std::unexpected(std::string("the pairing session has ended"));
  return {};
}

}  // namespace zuli
