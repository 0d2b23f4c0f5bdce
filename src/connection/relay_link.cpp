#include "connection/relay_link.hpp"

#include "connection/relay_socket.hpp"
#include "core/core.hpp"
#include "credentials/credentials.hpp"
#include "platform/platform.hpp"
#include "util/log.hpp"
#include "version/app_version.hpp"
#include "word_use/word_use.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>

#include <limits>
#include <random>
#include <utility>

namespace zuli {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using detail::SocketEvent;

namespace {

constexpr std::string_view kTarget = "zuli_desktop_lib::connection";

struct LoopContext {
  std::string url;
  std::string token;
  RelayTimings timings;
  RelayLookupHook lookup_hook;
};

// How one connection ended.
struct ConnectionEnd {
  std::optional<std::uint16_t> code;
  bool welcomed = false;
  bool end_mark = false;  // a queue the loop needs has closed: the task finishes
};

std::size_t random_index(std::size_t count) {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, count - 1)(generator);
}

// One message as one text frame, sent at once. A message that cannot be
// written fails like a socket error.
Task<bool> send_relay_frame(detail::RelaySocket& socket, const protocol::Message& message) {
  auto text = protocol::write_message(message);
  if (!text) co_return false;
  co_return co_await socket.write_text(std::move(*text));
}

Task<void> wait_forever() {
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           std::chrono::steady_clock::time_point::max());
  co_await timer.async_wait(asio::use_awaitable);
}

// Reads the socket into `frames` beside the connection's wait, then idles
// until the wait ends (and cancels it).
Task<void> read_frames(detail::RelaySocket& socket, Sender<SocketEvent> frames) {
  co_await socket.read_loop(std::move(frames));
  co_await wait_forever();
}

class Connection {
 public:
  Connection(const LoopContext& ctx, Clock::Mono hello_deadline, detail::RelaySocket& socket,
             Receiver<SocketEvent>& frames, Receiver<protocol::Message>& outbox,
             Sender<RelayEvent>& events)
      : ctx_(ctx),
        socket_(socket),
        frames_(frames),
        outbox_(outbox),
        events_(events),
        clock_(ctx.timings.clock),
        hello_deadline_(hello_deadline),
        silence_deadline_(clock_->now() + ctx.timings.silence_limit) {}

  // Waits for the first ready source, handles it and waits again, until the
  // connection ends. Before the welcome: the hello deadline and the socket;
  // after it: the silence timer, the socket and the outbox. The transport is
  // closed as soon as the connection ends, so that nothing (a closing
  // handshake with a relay that holds the connection open) delays the end.
  Task<ConnectionEnd> serve() {
    strand_ = co_await asio::this_coro::executor;
    while (!ended_) {
      std::optional<Ready> ready = take_ready();
      if (ready) {
        co_await handle_ready(*ready);
      } else {
        co_await wait_and_handle();
      }
    }
    // However the end was noticed (a failed read or write, the deadline), a
    // close frame that has arrived gives its code.
    if (!end_.code)
      if (auto close = socket_.peer_close()) end_.code = close->code;
    socket_.drop();
    co_return end_;
  }

 private:
  enum Source { kDeadline = 0, kSocket = 1, kOutbox = 2 };

  Clock::Mono deadline() const { return end_.welcomed ? silence_deadline_ : hello_deadline_; }

  bool deadline_passed() const { return clock_->now() >= deadline(); }

  // The current deadline as an operation for a parallel group; it completes
  // with an exception pointer (null when the clock got there).
  auto deadline_wait() {
    return asio::co_spawn(strand_, sleep_until(clock_, deadline()), asio::deferred);
  }

  // What a check without waiting found.
  struct Ready {
    Source source = kDeadline;
    std::optional<SocketEvent> frame;
    std::optional<protocol::Message> message;  // none: the outbox has closed
  };

  // Checks every enabled source without waiting, from a random starting point
  // in their fixed order, so that none has priority.
  std::optional<Ready> take_ready() {
    const std::size_t count = end_.welcomed ? 3 : 2;
    const std::size_t start = random_index(count);
    for (std::size_t i = 0; i < count; ++i) {
      const auto source = static_cast<Source>((start + i) % count);
      if (source == kDeadline && deadline_passed()) {
        // After the welcome a frame that has already arrived is no silence.
        if (end_.welcomed)
          if (auto event = frames_.try_recv())
            return Ready{kSocket, std::move(*event), std::nullopt};
        return Ready{};
      }
      if (source == kSocket) {
        auto event = frames_.try_recv();
        if (event) return Ready{kSocket, std::move(*event), std::nullopt};
      }
      if (source == kOutbox) {
        auto message = outbox_.try_recv();
        if (message) return Ready{kOutbox, std::nullopt, std::move(*message)};
        if (message.error() == RecvError::closed) return Ready{kOutbox, std::nullopt, std::nullopt};
      }
    }
    return std::nullopt;
  }

  // Member coroutines take their arguments by reference: the callers' frames
  // keep them alive until the call completes.
  Task<void> handle_ready(Ready& ready) {
    switch (ready.source) {
      case kDeadline:
        on_deadline();
        break;
      case kSocket:
        on_socket(*ready.frame);
        break;
      case kOutbox:
        if (ready.message) {
          co_await on_outgoing(*ready.message);
        } else {
          on_outbox_closed();
        }
        break;
    }
  }

  Task<void> wait_and_handle() {
    namespace ex = asio::experimental;
    if (!end_.welcomed) {
      auto result = co_await ex::make_parallel_group(deadline_wait(),
                                                     frames_.async_recv(strand_, asio::deferred))
                        .async_wait(ex::wait_for_one(), asio::use_awaitable);
      // An abort interrupts the wait with error values: it ends the task here.
      co_await throw_if_aborted();
      const auto& order = std::get<0>(result);
      const auto& frame_ec = std::get<2>(result);
      auto& frame = std::get<3>(result);
      // Whatever was taken from a queue is handled, so that nothing is lost
      // while the connection lives; a passed deadline is seen by the next
      // check (take_ready).
      for (std::size_t index : order) {
        if (ended_) break;
        if (index == 1 && !frame_ec) on_socket_or_end(frame);
      }
      co_return;
    }
    auto result = co_await ex::make_parallel_group(deadline_wait(),
                                                   frames_.async_recv(strand_, asio::deferred),
                                                   outbox_.async_recv(strand_, asio::deferred))
                      .async_wait(ex::wait_for_one(), asio::use_awaitable);
    co_await throw_if_aborted();
    const auto& frame_ec = std::get<2>(result);
    auto& frame = std::get<3>(result);
    const auto& out_ec = std::get<4>(result);
    auto& outgoing = std::get<5>(result);
    // A frame taken here is older than any that the write below serves, so
    // it goes first.
    if (!frame_ec && !ended_) on_socket_or_end(frame);
    if (!out_ec && !ended_) {
      if (outgoing) {
        co_await on_outgoing(*outgoing);
      } else {
        on_outbox_closed();
      }
    }
  }

  // Beside a write: the socket and the deadline are served as while idle, so
  // that a relay that stops reading cannot hide behind a write that never
  // ends. Returns when the connection ends (which cancels the write) or when
  // cancelled because the write completed.
  Task<void> serve_during_write() {
    namespace ex = asio::experimental;
    while (!ended_) {
      auto result = co_await ex::make_parallel_group(deadline_wait(),
                                                     frames_.async_recv(strand_, asio::deferred))
                        .async_wait(ex::wait_for_one(), asio::use_awaitable);
      const auto& timer_error = std::get<1>(result);
      const auto& frame_ec = std::get<2>(result);
      auto& frame = std::get<3>(result);
      bool handled = false;
      // A frame taken here came before the deadline was looked at: it goes first.
      if (!frame_ec && !ended_) {
        on_socket_or_end(frame);
        handled = true;
      }
      if (!timer_error && !ended_ && deadline_passed()) {
        // A frame that has already arrived is no silence.
        if (auto event = frames_.try_recv()) {
          on_socket(*event);
        } else {
          on_deadline();
        }
        handled = true;
      }
      if (!handled) co_return;  // cancelled: the write is done (or the task aborted)
    }
  }

  void on_deadline() {
    if (end_.welcomed) {
      log::warn(kTarget, "relay silent for {}; treating the connection as dead",
                detail::format_relay_duration(ctx_.timings.silence_limit));
    } else {
      log::warn(kTarget, "relay did not answer hello in time");
    }
    ended_ = true;
  }

  // Frames are handled without waiting, so that a cancellation (the end of a
  // write) cannot come between taking a frame and handling it.
  void on_socket_or_end(std::optional<SocketEvent>& event) {
    if (!event) {
      // The reader always ends with a terminal event; this is only a guard.
      ended_ = true;
      return;
    }
    on_socket(*event);
  }

  void on_socket(const SocketEvent& event) {
    silence_deadline_ = clock_->now() + ctx_.timings.silence_limit;
    switch (event.kind) {
      case SocketEvent::Kind::End:
        ended_ = true;
        break;
      case SocketEvent::Kind::Error:
        log::warn(kTarget, "relay read failed: {}", detail::relay_error_kind_word(event.error));
        ended_ = true;
        break;
      case SocketEvent::Kind::Close:
        end_.code = event.code;
        ended_ = true;
        break;
      case SocketEvent::Kind::Text:
        on_text(event.text);
        break;
      case SocketEvent::Kind::Binary:
      case SocketEvent::Kind::Control:
        break;
    }
  }

  void on_text(const std::string& text) {
    auto message = protocol::read_message(text);
    if (!message) {
      log::warn(kTarget, "ignoring unparseable relay frame ({} bytes, {})", text.size(),
                json::category_name(message.error().category));
      return;
    }
    RelayEvent event;
    if (const auto* welcome = message->get_if<protocol::Welcome>(); welcome && !end_.welcomed) {
      end_.welcomed = true;
      outbox_.drain();  // whatever was queued before the welcome is dropped
      event.value = RelayEvent::Connected{welcome->user_id};
    } else {
      event.value = RelayEvent::Message{std::move(*message)};
    }
    if (events_.try_send(std::move(event)) != SendStatus::sent) {
      end_.end_mark = true;
      ended_ = true;
    }
  }

  // `message` lives in the caller's frame until this completes. A failed
  // write ends the connection (with the code of a close frame that came
  // before it, see serve).
  Task<void> on_outgoing(const protocol::Message& message) {
    auto outcome = co_await (send_relay_frame(socket_, message) || serve_during_write());
    co_await throw_if_aborted();  // the write was interrupted by an abort, not failed
    if (ended_) co_return;        // the deadline or the socket ended the connection
    const bool sent = outcome.index() == 0 && std::get<0>(outcome);
    if (!sent) ended_ = true;
  }

  void on_outbox_closed() {
    end_.end_mark = true;
    ended_ = true;
  }

  const LoopContext& ctx_;
  detail::RelaySocket& socket_;
  Receiver<SocketEvent>& frames_;
  Receiver<protocol::Message>& outbox_;
  Sender<RelayEvent>& events_;
  std::shared_ptr<const Clock> clock_;
  Clock::Mono hello_deadline_;
  Clock::Mono silence_deadline_;
  ConnectionEnd end_;
  bool ended_ = false;
  asio::any_io_executor strand_;  // the task's: queue completions run there
};

Task<ConnectionEnd> run_connection(const LoopContext& ctx, Receiver<protocol::Message>& outbox,
                                   Sender<RelayEvent>& events) {
  const Clock::Mono connect_deadline = ctx.timings.clock->now() + ctx.timings.connect_timeout;
  auto raced =
      co_await (detail::connect_relay_socket(ctx.url, kRelayMaxMessageBytes, ctx.lookup_hook) ||
                sleep_until(ctx.timings.clock, connect_deadline));
  // An abort interrupts connecting with an error: it is no failed attempt.
  co_await throw_if_aborted();
  if (raced.index() == 1) {
    log::warn(kTarget, "relay connect timed out");
    co_return ConnectionEnd{};
  }
  auto connected = std::get<0>(std::move(raced));
  if (!connected) {
    log::warn(kTarget, "relay connect failed: {}",
              detail::relay_error_kind_word(connected.error().kind));
    co_return ConnectionEnd{};
  }
  detail::RelaySocket& socket = **connected;
  protocol::Hello hello;
  hello.role = protocol::Role::Desktop;
  hello.app_version = std::string(app_version);
  hello.device_token = ctx.token;
  // (A co_await inside an if condition is miscompiled by GCC 12: keep results
  // in locals.)
  const protocol::Message hello_message(std::move(hello));
  // The hello deadline counts from before the hello leaves.
  const Clock::Mono hello_deadline = ctx.timings.clock->now() + ctx.timings.hello_timeout;
  const bool hello_sent = co_await send_relay_frame(socket, hello_message);
  if (!hello_sent) {
    co_await throw_if_aborted();
    co_return ConnectionEnd{};
  }
  auto [frames_tx, frames_rx] = unbounded_channel<SocketEvent>();
  Connection connection(ctx, hello_deadline, socket, frames_rx, outbox, events);
  auto result = co_await (read_frames(socket, std::move(frames_tx)) || connection.serve());
  // The socket is dropped here; the loop sends no close frame of its own.
  if (auto* end = std::get_if<1>(&result)) co_return *end;
  co_return ConnectionEnd{};
}

void drop_link_locked(std::shared_ptr<RelayLink>& slot) {
  // Dropping the pair aborts its task and closes its outbox.
  slot.reset();
}

}  // namespace

namespace detail {

std::string format_relay_code(std::optional<std::uint16_t> code) {
  return code ? fmt::format("Some({})", *code) : std::string("None");
}

std::string format_relay_duration(std::chrono::milliseconds duration) {
  if (duration < std::chrono::seconds(1)) return fmt::format("{}ms", duration.count());
  return fmt::format("{}s", std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

std::chrono::milliseconds relay_backoff(std::chrono::milliseconds first, std::uint32_t attempt) {
  return first * (1LL << std::min<std::uint32_t>(attempt, 4));
}

}  // namespace detail

std::string relay_ws_base(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  if (base.starts_with("https://")) return "wss://" + std::string(base.substr(8));
  if (base.starts_with("http://")) return "ws://" + std::string(base.substr(7));
  return std::string(base);
}

Task<void> relay_connection_loop(std::string url, std::string token, RelayTimings timings,
                                 Sender<RelayEvent> events, Receiver<protocol::Message> outbox,
                                 RelayLookupHook lookup_hook) {
  const LoopContext ctx{std::move(url), std::move(token), timings, std::move(lookup_hook)};
  std::uint32_t attempt = 0;
  for (;;) {
    outbox.drain();  // nothing queued outside a welcomed connection goes out
    ConnectionEnd end = co_await run_connection(ctx, outbox, events);
    // Dropping the link aborts the task at its current wait: nothing follows.
    co_await throw_if_aborted();
    if (end.end_mark) co_return;
    if (end.welcomed) attempt = 0;
    const bool stop = end.code && (*end.code == 4401 || *end.code == 4410);
    const bool pushed =
        events.try_send(RelayEvent{RelayEvent::Disconnected{end.code, !stop}}) == SendStatus::sent;
    if (!pushed || stop) {
      log::info(kTarget, "relay connection stopped (code {})", detail::format_relay_code(end.code));
      co_return;
    }
    const auto delay = detail::relay_backoff(ctx.timings.backoff_first, attempt);
    // The wait counts from before the line that announces it.
    const Clock::Mono retry_at = ctx.timings.clock->now() + delay;
    log::info(kTarget, "relay disconnected (code {}); retry {} in {}",
              detail::format_relay_code(end.code), static_cast<std::uint64_t>(attempt) + 1,
              detail::format_relay_duration(delay));
    if (attempt < std::numeric_limits<std::uint32_t>::max()) ++attempt;
    co_await sleep_until(ctx.timings.clock, retry_at);
  }
}

Task<void> relay_event_forwarder(Receiver<RelayEvent> events, Sender<RelayEvent> core_queue) {
  for (;;) {
    std::optional<RelayEvent> event = co_await events.recv_async();
    if (!event) co_return;
    // Waits while the core loop has 64 events queued; the connection task
    // never waits for it, since relay_events is unbounded.
    const bool queued = co_await core_queue.send_async(std::move(*event));
    if (!queued) co_return;
  }
}

void start_relay(const std::shared_ptr<Core>& core, const RelayStartOptions& options) {
  Core& c = *core;
  std::optional<std::string> token;
  if (options.read_token) {
    token = options.read_token(c);
  } else if (c.credentials) {
    token = read_device_token(*c.credentials);
  }
  // An empty token is no token: no link could sign in with it.
  if (!token || token->empty()) return;

  c.signed_out.store(false);
  c.relay_paused.store(false);
  if (c.word_use_store) word_use_forget_list(*c.word_use_store);
  const std::string url = relay_ws_base(c.relay_url) + "/ws";
  auto [core_tx, core_rx] = bounded_channel<RelayEvent>(kCoreQueueBound);
  if (options.away_link_lost) options.away_link_lost(c);
  auto [outbox_tx, outbox_rx] = unbounded_channel<protocol::Message>();
  auto [events_tx, events_rx] = unbounded_channel<RelayEvent>();

  Runtime& runtime = options.runtime ? *options.runtime : default_runtime();
  runtime.spawn(relay_event_forwarder(std::move(events_rx), std::move(core_tx)));
  TaskHandle loop = runtime.spawn(relay_connection_loop(
      url, std::move(*token), options.timings, std::move(events_tx), std::move(outbox_rx)));
  {
    auto link = std::make_shared<RelayLink>(RelayLink{std::move(outbox_tx), OwnedTask(loop)});
    std::lock_guard guard(c.outbox.lock);
    drop_link_locked(c.outbox.value);
    c.outbox.value = std::move(link);
  }

  if (c.platform && !c.platform->accessibility_granted()) {
    c.accessibility_missing.store(true);
    if (options.show_needs_accessibility) options.show_needs_accessibility(c);
    if (!c.accessibility_asked.exchange(true)) c.platform->request_accessibility();
  }

  if (options.run_core_loop) options.run_core_loop(core, std::move(core_rx));
}

void send_to_relay(Core& core, protocol::Message message) {
  std::lock_guard guard(core.outbox.lock);
  const auto& link = core.outbox.value;
  if (!link || link->task.is_finished()) return;
  // Unbounded: never waits; refused only when the task's outbox has closed.
  link->outbox.try_send(std::move(message));
}

bool drop_relay_link(Core& core) {
  std::lock_guard guard(core.outbox.lock);
  const bool stored = static_cast<bool>(core.outbox.value);
  drop_link_locked(core.outbox.value);
  return stored;
}

TaskHandle take_relay_link_for_exit(Core& core) {
  std::shared_ptr<RelayLink> link;
  {
    std::lock_guard guard(core.outbox.lock);
    link = std::exchange(core.outbox.value, nullptr);
  }
  if (!link) return {};
  TaskHandle task = link->task.handle();
  // Aborted here even while another holder keeps the pair a moment longer.
  task.abort();
  return task;
}

bool relay_link_stored(Core& core) {
  std::lock_guard guard(core.outbox.lock);
  return static_cast<bool>(core.outbox.value);
}

}  // namespace zuli
