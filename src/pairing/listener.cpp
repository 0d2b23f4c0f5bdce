/*
 * Runs one pairing session as two coroutines joined with &&. socket_half opens the wait socket,
 * feeds its frames into a channel and, in exchange, trades them with the user's decisions, turning
 * relay messages into PairEvents. event_half consumes those events and updates Core's pairing
 * state and the `main` window. The halves share the event channel, the `closed` flag and Core's
 * pairing_generation, through which a newer session silences an older one. Unless a pair_result
 * was seen, socket_half sends PairEnded as the last event, so event_half always has an ending to
 * act on.
 */
#include "pairing/listener.hpp"

#include "core/core.hpp"
#include "credentials/credentials.hpp"
#include "pairing/wait_socket.hpp"
#include "protocol/message.hpp"
#include "shell/shell.hpp"
#include "util/log.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <random>

namespace zuli::detail {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

constexpr std::string_view kPairingTarget = "zuli_desktop_lib::pairing";
constexpr std::string_view kMainWindowLabel = "main";

// Reads text frames into `frames` until the stream ends; dropping the sender
// then tells the exchange that the socket is gone.
Task<void> read_frames(WaitSocket& socket, Sender<std::string> frames) {
  // read_text yields none at the end of the stream; any send status other than `sent` also stops
  // the reader, since then nobody reads the frames.
  while (auto text = co_await socket.read_text())
    if (frames.try_send(std::move(*text)) != SendStatus::sent) break;
}

// Wrapping each source keeps "no frame" and "no decision" apart inside one variant.
struct FrameIn {
  std::optional<std::string> text;  // none: the socket is gone
};
struct DecisionIn {
  std::optional<PairingDecision> decision;  // none: the decision queue closed
};
using Input = std::variant<FrameIn, DecisionIn>;

// One pseudo-random bit, from a generator seeded once per thread; it only picks the polling order
// in next_input.
bool coin_flip() {
  thread_local std::minstd_rand random{std::random_device{}()};
  return (random() & 1u) != 0;
}

// The next frame or decision; when both are ready, which comes first is
// chosen at random.
Task<Input> next_input(Receiver<std::string>& frames, Receiver<PairingDecision>& decisions) {
  // Trying both queues first without waiting, in random order, keeps a steady stream on one queue
  // from starving the other.
  const bool frames_first = coin_flip();
  for (int round = 0; round < 2; ++round) {
    // With frames_first false, round 0 gives (true == false) = false, so decisions are tried
    // first, and round 1 gives true, so frames come second.
    const bool frame_turn = (round == 0) == frames_first;
    if (frame_turn) {
      auto got = frames.try_recv();
      if (got) co_return FrameIn{std::move(*got)};
      // Empty but open falls through to the next round; closed returns at once with an empty
      // input.
      if (got.error() == RecvError::closed) co_return FrameIn{};
    } else {
      auto got = decisions.try_recv();
      if (got) co_return DecisionIn{std::move(*got)};
      if (got.error() == RecvError::closed) co_return DecisionIn{};
    }
  }
  // Reached only when neither queue had anything ready; the || operator cancels the receive that
  // loses and reports the winner by variant index.
  auto either = co_await (frames.async_recv() || decisions.async_recv());
  if (either.index() == 0) co_return FrameIn{std::move(std::get<0>(either))};
  co_return DecisionIn{std::move(std::get<1>(either))};
}

// Returns true when a pair_result was passed on.
Task<bool> exchange(WaitSocket& socket, Receiver<std::string>& frames,
                    Receiver<PairingDecision>& decisions, Sender<PairEvent>& events) {
  for (;;) {
    Input input = co_await next_input(frames, decisions);
    if (auto* frame = std::get_if<FrameIn>(&input)) {
      // The reader dropped its sender, so the socket is gone and the session ends without a
      // result.
      if (!frame->text) co_return false;
      auto message = protocol::read_message(*frame->text);
      if (!message) continue;  // unreadable texts are ignored
      // Each pair_request is passed on, so a repeated request updates the window again; the
      // pair_result is final and ends the exchange with true. The outcome of try_send is discarded
      // in both cases.
      if (const auto* request = message->get_if<protocol::PairRequest>()) {
        (void)events.try_send(PairRequested{request->email, request->phone_name});
      } else if (const auto* result = message->get_if<protocol::PairResult>()) {
        (void)events.try_send(
            PairAnswered{result->device_id, result->device_token, result->allowed});
        co_return true;
      }
      continue;
    }
    auto& decision = std::get<DecisionIn>(input).decision;
    // The decision sender lives in the PendingPairing record, so replacing or dropping that record
    // closes this queue and ends the exchange.
    if (!decision) co_return false;
    protocol::Decide decide;
    decide.allow = decision->allow;
    if (decision->allow) decide.name = decision->name;
    auto text = protocol::write_message(protocol::Message(std::move(decide)));
    // A message that cannot be encoded or a failed write ends the session the same way as a lost
    // socket.
    if (!text || !co_await socket.write_text(std::move(*text))) co_return false;
  }
}

// result_seen decides whether PairEnded is sent at the end. A failed handshake or a socket that
// closes before a pair_result still produces a final event.
Task<void> socket_half(std::string address, Receiver<PairingDecision> decisions,
                       Sender<PairEvent> events) {
  bool result_seen = false;
  auto opened = co_await open_wait_socket(address);
  if (!opened) {
    log::warn(kPairingTarget, "pair wait handshake failed: {}", opened.error());
  } else {
    auto socket = std::move(*opened);
    // Closes the socket in its destructor, so every way out of the scope, an exception or an abort
    // included, closes it.
    struct CloseOnExit {
      WaitSocket& socket;
      ~CloseOnExit() { socket.close(); }
    };
    // This guard covers the whole open socket; the one inside talk closes it as soon as the
    // exchange stops, which wakes the reader.
    CloseOnExit close_when_done{*socket};
    auto [frames_tx, frames_rx] = unbounded_channel<std::string>();
    auto talk = [&]() -> Task<void> {
      // However the exchange ends (an abort included), closing the socket
      // ends the reader, whose pending read may not heed an abort.
      CloseOnExit close_on_exit{*socket};
      result_seen = co_await exchange(*socket, frames_rx, decisions, events);
    };
    // && waits for both tasks and cancels the other if one throws. Normally the exchange ends
    // first, its guard closes the socket, and read_frames then sees the stream end.
    co_await (read_frames(*socket, std::move(frames_tx)) && talk());
  }
  // Skipped after a pair_result, so that a finished pairing is not also reported as expired.
  if (!result_seen) (void)events.try_send(PairEnded{});
  // Both queue ends go with this frame: the event half sees the end of its
  // queue, and decide_pairing learns that the session has ended.
}

// Events are dropped when no shell is set or when emit_to fails.
void emit_main(Shell* shell, std::string_view event, const json::Value& payload) {
  if (shell) (void)shell->emit_to(kMainWindowLabel, event, payload);
}

// Forgets the phone name taken from the last pair_request. Every ending except a stored pairing
// calls this; a stored pairing takes the name out instead.
void clear_phone_name(Core& core) {
  std::lock_guard guard(core.pairing_session.lock);
  core.pairing_session.value.reset();
}

// Stores the credentials of an allowed pairing. When a later entry fails,
// the ones already written are removed again, so that a half-stored pairing
// never counts as paired at the next start.
std::expected<void, std::string> store_pairing(Core& core, const PairAnswered& answer) {
  // An empty token is no token: stored, it would count as unpaired.
  if (!answer.device_token || answer.device_token->empty())
    return std::unexpected(std::string("allowed pair_result carried no device token"));
  // Both values are checked before anything is written, so a rejected answer leaves the store
  // untouched.
  if (!answer.device_id)
    return std::unexpected(std::string("allowed pair_result carried no device id"));
  if (!core.credentials) return std::unexpected(std::string("no credential store"));
  auto token_entry = core.credentials->entry(kDeviceToken);
  if (auto stored = store_credential(token_entry, *answer.device_token); !stored)
    return std::unexpected(stored.error());
  auto id_entry = core.credentials->entry(kDeviceId);
  // The token is already stored at this point, so it is deleted again. If that deletion fails,
  // only a warning is left.
  if (auto stored = store_credential(id_entry, *answer.device_id); !stored) {
    if (auto removed = delete_credential(token_entry); !removed)
      log::warn(log::kCommandsTarget, "could not remove the half-stored pairing: {}",
                removed.error());
    return std::unexpected(stored.error());
  }
  return {};
}

// Credentials come first. If storing them fails, the name is cleared and `main` gets
// "pair-expired", and neither the tray nor the relay link is touched. On success the name is moved
// out under the lock, then the tray, the relay link and `main` are told in that order.
void finish_allowed(Core& core, const PairingServices& services, const PairAnswered& answer) {
  if (auto stored = store_pairing(core, answer); !stored) {
    clear_phone_name(core);
    log::warn(log::kCommandsTarget, "could not save the pairing: {}", stored.error());
    emit_main(services.shell, "pair-expired", nullptr);
    return;
  }
  std::optional<std::string> phone_name;
  {
    std::lock_guard guard(core.pairing_session.lock);
    phone_name = std::exchange(core.pairing_session.value, std::nullopt);
  }
  // Saving the phone name is best effort; its failure is ignored because the device credentials
  // are already stored.
  if (phone_name && core.credentials) {
    auto name_entry = core.credentials->entry(kPhoneName);
    (void)store_credential(name_entry, *phone_name);
  }
  if (services.show_paired) services.show_paired(phone_name);
  if (services.start_relay) services.start_relay();
  emit_main(services.shell, "paired", nullptr);
  // "paired" is emitted first, and the window is closed later from a task posted to the main
  // thread rather than from this listener task.
  if (Shell* shell = services.shell) {
    shell->post_to_main([shell] {
      if (shell->window_exists(kMainWindowLabel)) (void)shell->close_window(kMainWindowLabel);
    });
  }
}

// closed is set on the first event of any kind, which marks the session as touched so
// request_pairing_session no longer reuses it. The generation check stops a replaced session: a
// listener started as 3 returns on its next event once a newer request has raised the counter to
// 4.
Task<void> event_half(std::shared_ptr<Core> core, PairingServices services,
                      Receiver<PairEvent> events, std::shared_ptr<std::atomic<bool>> closed,
                      std::uint64_t generation) {
  // The loop ends when socket_half's frame drops the event sender.
  while (auto event = co_await events.recv_async()) {
    closed->store(true);
    if (core->pairing_generation.load() != generation) co_return;
    if (auto* requested = std::get_if<PairRequested>(&*event)) {
      {
        std::lock_guard guard(core->pairing_session.lock);
        core->pairing_session.value = requested->phone_name;
      }
      emit_main(services.shell, "pair-request",
                json::Value::object(
                    {{"email", requested->email}, {"phone_name", requested->phone_name}}));
    } else if (auto* answered = std::get_if<PairAnswered>(&*event)) {
      if (answered->allowed) {
        finish_allowed(*core, services, *answered);
      } else {
        clear_phone_name(*core);
        emit_main(services.shell, "pair-denied", nullptr);
      }
    } else {
      // PairEnded clears the name at once. pair-expired waits expired_delay_ms and checks the
      // generation again, so a session started during the wait suppresses it.
      clear_phone_name(*core);
      co_await sleep_for(services.clock, services.expired_delay_ms);
      if (core->pairing_generation.load() != generation) co_return;
      emit_main(services.shell, "pair-expired", nullptr);
    }
  }
}

}  // namespace

// The sender of the event queue moves into socket_half, so that half's end is what closes
// event_half's queue and lets the join finish.
Task<void> pairing_listener(ListenerArgs args) {
  co_await (socket_half(std::move(args.wait_address), std::move(args.decisions),
                        std::move(args.events_tx)) &&
            event_half(args.core, std::move(args.services), std::move(args.events_rx), args.closed,
                       args.generation));
}

// The returned handle is what drop_pending aborts and what the shell's task set ends at exit.
TaskHandle spawn_pairing_listener(Runtime& runtime, ListenerArgs args) {
  return runtime.spawn(pairing_listener(std::move(args)));
}

}  // namespace zuli::detail
