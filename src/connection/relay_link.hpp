// The relay link: the desktop's one WebSocket connection to the relay.
//
// start_relay builds three queues and three tasks on the runtime:
//   relay_outbox  (unbounded)  send_to_relay            -> relay_connection_loop
//   relay_events  (unbounded)  relay_connection_loop    -> relay_event_forwarder
//   core_queue    (bound 64)   relay_event_forwarder    -> the core loop
// The connection loop alone owns the socket: it connects, says hello, waits for
// the welcome, then reads frames and writes the outbox, watches for silence and
// reconnects with back-off until the relay refuses the desktop (4401, 4410).
// The sending end of relay_outbox and the loop's task are kept together in
// Core::outbox; dropping that pair aborts the task and closes the outbox.
#pragma once

#include "protocol/message.hpp"
#include "util/channel.hpp"
#include "util/runtime.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zuli {

struct Core;

inline constexpr std::size_t kCoreQueueBound = 64;
// Inbound messages above this size end the connection as a read error.
inline constexpr std::size_t kRelayMaxMessageBytes = 4 * 1024 * 1024;

// Every deadline of the link; tests shorten them.
struct RelayTimings {
  // Name lookup, TCP, TLS and the WebSocket handshake together.
  std::chrono::milliseconds connect_timeout{10'000};
  // From the hello written to the welcome.
  std::chrono::milliseconds hello_timeout{10'000};
  // After the welcome: this long without any frame (pings included) is a dead link.
  std::chrono::milliseconds silence_limit{45'000};
  // The first retry delay; it doubles per failed attempt up to 16 times itself.
  std::chrono::milliseconds backoff_first{500};
  // What every deadline above is measured on.
  std::shared_ptr<const Clock> clock = system_clock();
};

// What one connection hands to the core loop, in this order: the messages
// received before the welcome, Connected, the later messages, one Disconnected.
struct RelayEvent {
  struct Connected {
    std::string user_id;  // of the welcome
    bool operator==(const Connected&) const = default;
  };
  struct Message {
    protocol::Message message;
    bool operator==(const Message&) const = default;
  };
  struct Disconnected {
    std::optional<std::uint16_t> code;  // of the relay's close frame, when one came
    bool retrying = false;              // whether the loop connects again
    bool operator==(const Disconnected&) const = default;
  };
  std::variant<Connected, Message, Disconnected> value;
  bool operator==(const RelayEvent&) const = default;
};

// The pair kept in Core::outbox. Dropping it aborts the connection task (at
// its current wait: no Disconnected, no log line) and closes the outbox.
struct RelayLink {
  Sender<protocol::Message> outbox;
  OwnedTask task;
};

// The WebSocket form of a relay base address: trailing "/" removed, then an
// exact, case-sensitive "https://" becomes "wss://" and "http://" becomes
// "ws://"; any other text stays as it is.
std::string relay_ws_base(std::string_view base);

// What start_relay needs beside Core. The defaults are the program's own; the
// hooks of subsystems that are not in place stay empty and are skipped.
struct RelayStartOptions {
  Runtime* runtime = nullptr;  // default_runtime() when null
  RelayTimings timings;
  // The stored device token; the default reads the credential "device_token".
  std::function<std::optional<std::string>(Core&)> read_token;
  // Remote access: the link is gone or starts afresh (advance the generation,
  // clear away_ready, end an open view with "desktop_offline").
  std::function<void(Core&)> away_link_lost;
  // The tray: show the phone status NeedsAccessibility.
  std::function<void(Core&)> show_needs_accessibility;
  // Runs the core loop over core_queue until it closes; called last.
  std::function<void(const std::shared_ptr<Core>&, Receiver<RelayEvent>)> run_core_loop;
};

// Starts (or restarts) the link. Returns at once; without a stored device token
// it does nothing at all. May run on any thread, inside a task too.
void start_relay(const std::shared_ptr<Core>& core, const RelayStartOptions& options = {});

// Queues a message for the relay. Never waits and never fails visibly: the
// message is dropped while no link runs (none stored, or its task finished). A
// message reaches the relay only when queued while a connection is welcomed.
void send_to_relay(Core& core, protocol::Message message);

// Drops the stored link, if any (pause, sign-out). True when one was stored.
bool drop_relay_link(Core& core);

// Drops the stored link as drop_relay_link does and answers its connection
// task, aborted, for exit to wait on until its socket is closed; an empty
// handle when none was stored.
TaskHandle take_relay_link_for_exit(Core& core);

// Whether a link is stored in Core::outbox (it may have finished after a refusal).
bool relay_link_stored(Core& core);

// Awaited as each connection's name lookup begins; the program sets none.
// Tests hold the link at its lookup with one that waits until released.
using RelayLookupHook = std::function<Task<void>()>;

// The tasks, exposed for tests that assemble the queues themselves.
Task<void> relay_connection_loop(std::string url, std::string token, RelayTimings timings,
                                 Sender<RelayEvent> events, Receiver<protocol::Message> outbox,
                                 RelayLookupHook lookup_hook = {});
Task<void> relay_event_forwarder(Receiver<RelayEvent> events, Sender<RelayEvent> core_queue);

namespace detail {
// "Some(4401)" or "None".
std::string format_relay_code(std::optional<std::uint16_t> code);
// Whole milliseconds with "ms" below one second, whole seconds with "s" from
// one second on.
std::string format_relay_duration(std::chrono::milliseconds duration);
// The retry delay after `attempt` failed attempts: first << min(attempt, 4).
std::chrono::milliseconds relay_backoff(std::chrono::milliseconds first, std::uint32_t attempt);
}  // namespace detail

}  // namespace zuli
