// The core loop: the task that consumes core_queue for one relay link, across
// its reconnects. It reacts to the relay's welcome and to the loss of the
// connection, acts itself on the diagnostics, feature, remote-access,
// phone-approval, picture and slide-screen messages, and hands every other
// message to the phone-message dispatcher. A 1 s tick uploads queued
// diagnostics events and, while connected, re-reads the improvement setting
// once a minute. Every answer to the phone and every message for the
// dictation controller goes through the loop's one MessageSink.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "connection/relay_link.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"
#include "util/runtime.hpp"

namespace zuli {

struct Core;
struct DiagStore;
class Shell;
class MessageSink;

inline constexpr std::string_view kRelayStatusEvent = "relay-status";

struct CoreLoopOptions {
  std::chrono::milliseconds tick_period{1000};
  // The instants of the still-typing rule and the slide deadlines.
  std::shared_ptr<const Clock> clock = system_clock();
  // Carries the loop's helpers (the tick, the queue reader).
  Runtime* runtime = nullptr;  // default_runtime() when null
  // The operating system's version text for the "device" event.
  std::function<std::string()> os_version;
  // Starts a read of the improvement setting; the default reads it over HTTP
  // with the stored device token (refresh_improve_offer).
  std::function<void()> refresh_improve;
};

// Runs until core_queue is closed and empty. The shell outlives the loop. Its
// helpers join Core::shell_tasks, so exit ends them with the loop.
Task<void> core_loop(Shell& app, std::shared_ptr<Core> core, Receiver<RelayEvent> core_queue,
                     CoreLoopOptions options = {});

// The start_relay hook that spawns core_loop for each new link.
std::function<void(const std::shared_ptr<Core>&, Receiver<RelayEvent>)> core_loop_starter(
    Shell& app, CoreLoopOptions options = {});

// The program's options of start_relay: the core loop above, and the
// remote-access and tray hooks registered with the shell. Used by set-up and
// after a pairing.
RelayStartOptions program_relay_options(Shell& app, CoreLoopOptions options = {});

// "relay-status" {"state": state, "code": code or null} to `controller`.
void emit_relay_status(Shell& app, std::string_view state, std::optional<std::uint16_t> code);

// The connection ended (diagnostics side); wakes the writer.
void record_socket_closed(DiagStore& store, std::optional<std::uint16_t> code);

// An event with a null payload to the one window with that label.
std::expected<void, std::string> emit_to_window(Shell& app, std::string_view label,
                                                std::string_view event);

// Answers a remote input request that could not be queued: away_key and
// away_text get away_result failed, window_do window_done failed, the pointer
// requests nothing; each is counted as "unavailable".
void reject_away_input(MessageSink& sink, const protocol::Message& request);

// Starts a read of the improvement setting when a device token is stored.
void refresh_improve_offer(Shell& app, const std::shared_ptr<Core>& core, const Executor& executor);

}  // namespace zuli
