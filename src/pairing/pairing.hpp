// Pairing binds the desktop to the user's account. The pairing window `main`
// asks for a session (`start_pairing` → request_pairing_session), which POSTs
// "{relay}/pair/start", answers the QR text and starts the pairing listener: a
// task that holds the wait socket "{ws_base}/pair/wait/{session_id}?k={secret}"
// for this session only. A phone's pair request is shown in `main`
// ("pair-request"); the user's answer comes back through decide_pairing and
// goes to the relay as `decide`; the relay's `pair_result` either stores the
// device credentials and starts the relay link ("paired", `main` closed), or
// ends as "pair-denied" or "pair-expired".
#pragma once

#include "core/pending_pairing.hpp"
#include "json/value.hpp"
#include "util/clock.hpp"
#include "util/runtime.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zuli {

struct Core;
class Shell;

// The body of a successful answer to the pairing start.
struct StartResponse {
  std::string session_id;
  std::string secret;           // sent back as the query key `k` of the wait address
  double expires_at_epoch = 0;  // the session's end in Unix seconds
  std::string qr;               // the content of the QR code
};

// Reads the object form (other members skipped; a missing or repeated member
// or a wrong type refused) or the array form of four values in member order.
std::expected<StartResponse, std::string> read_start_response(const json::Value& body);

// The events of one session, from the listener's socket half to its event half.
struct PairRequested {
  std::string email;
  std::string phone_name;
};
struct PairAnswered {
  std::optional<std::string> device_id;
  std::optional<std::string> device_token;
  bool allowed = false;
};
struct PairEnded {};
using PairEvent = std::variant<PairRequested, PairAnswered, PairEnded>;

// What pairing uses beyond Core: the shell (events to `main`, closing it),
// the runtime that carries the listener, and the steps of other subsystems.
struct PairingServices {
  Shell* shell = nullptr;
  Runtime* runtime = nullptr;  // the process-wide runtime when none
  // Starts the relay link after a successful pairing.
  std::function<void()> start_relay;
  // Shows the phone as paired in the tray, with its name when known.
  std::function<void(const std::optional<std::string>& phone_name)> show_paired;
  // Closes the pending remote-access approval code.
  std::function<void()> close_approval_code;
  // The WebSocket form of the relay address ("https://" → "wss://", "http://" → "ws://").
  std::function<std::string(std::string_view relay_url)> ws_base;
  std::shared_ptr<const Clock> clock = system_clock();
  // From the end of a wait socket without a verdict to "pair-expired".
  std::chrono::milliseconds expired_delay_ms{1000};
};

// A session may be answered again while younger than this and still untouched.
inline constexpr std::chrono::seconds kPairingReuseLimit{50};

// Each byte outside A-Z a-z 0-9 "-._~" as %XX.
std::string percent_encode(std::string_view text);
// "{ws_base}/pair/wait/{session_id}?k={secret}", both values percent-encoded.
std::string pairing_wait_address(std::string_view ws_base, std::string_view session_id,
                                 std::string_view secret);

// Shows the window `main`, creating it when needed (UI thread).
void open_pairing_window(Shell& shell);

// The body of `start_pairing`: {"qr": text, "expires_at": number} or the error
// text ("already paired", "relay unreachable: {}", "/pair/start answered {}",
// "bad /pair/start response: {}").
Task<std::expected<json::Value, std::string>> request_pairing_session(std::shared_ptr<Core> core,
                                                                      PairingServices services);

// Hands the user's answer to the pending session's listener. The name is sent
// only with allow, and only when not empty; the caller trims it.
// Errors: "no pairing in progress", "the pairing session has ended".
std::expected<void, std::string> decide_pairing(Core& core, bool allow,
                                                std::optional<std::string> name);

}  // namespace zuli
