/*
 * Runs the desktop's core loop: one coroutine that takes relay events (connected, disconnected,
 * phone messages) and periodic ticks from a single channel and handles them one at a time. run
 * spawns forward_queue and run_ticks, which both feed that channel; its capacity of one makes each
 * producer wait until the loop has taken the previous input. Messages for the presenter overlay,
 * remote access and the tray go through the completed CoreHooks, and the rest go to
 * handle_phone_message with a DispatchContext that shares the loop's sink, Core and slide job
 * queue. core_loop_starter and program_relay_options hand the loop to relay start-up, which spawns
 * it among the shell's tasks.
 */
#include "commands/core_loop.hpp"

#include <utility>
#include <variant>

#include "commands/core_hooks.hpp"
#include "commands/dispatcher.hpp"
#include "commands/sign_out.hpp"
#include "core/core.hpp"
#include "credentials/credentials.hpp"
#include "diag_upload/diag_upload.hpp"
#include "diagnostics/diagnostics.hpp"
#include "improve/improve.hpp"
#include "input_clock/input_clock.hpp"
#include "message_sink/app_sink.hpp"
#include "pointer_smooth/pointer_smoothing.hpp"
#include "protocol/away_input_kind.hpp"
#include "remote_access/input_summary/away_input_summary.hpp"
#include "remote_control/remote_control.hpp"
#include "shell/shell.hpp"
#include "util/log.hpp"
#include "util/task_set.hpp"
#include "util/thread.hpp"
#include "utterance/current_utterance.hpp"
#include "word_use/word_use.hpp"

namespace zuli {
namespace {

constexpr std::uint32_t kMaxScreens = 64;

using protocol::Message;
using T = protocol::MessageType;

// What the loop waits for: the next relay event, the next tick, or the end of
// core_queue.
struct Tick {};
// Sent by forward_queue once core_queue ends; it stops run even while ticks keep arriving.
struct QueueClosed {};
using LoopInput = std::variant<RelayEvent, Tick, QueueClosed>;

// Moves core_queue into the loop's input, then marks its end.
Task<void> forward_queue(Receiver<RelayEvent> queue, Sender<LoopInput> input) {
  // When the loop's input is already closed the send fails and the task returns without sending
  // QueueClosed.
  while (auto event = co_await queue.recv_async())
    if (!co_await input.send_async(LoopInput{std::move(*event)})) co_return;
  co_await input.send_async(LoopInput{QueueClosed{}});
}

// One tick a period, the first at once. A tick the loop could not take yet is
// delivered late; the ones after it follow without delay until caught up.
Task<void> run_ticks(std::shared_ptr<const Clock> clock, std::chrono::milliseconds period,
                     Sender<LoopInput> input) {
  // Deadlines step from the previous deadline, not from when a tick was taken: with a 100 ms
  // period and a tick taken at 350 ms, the 200 and 300 ms deadlines have passed, so those ticks go
  // out at once, and the next waits until 400 ms.
  auto next = clock->now();
  for (;;) {
    if (!co_await input.send_async(LoopInput{Tick{}})) co_return;
    next += period;
    co_await sleep_until(clock, next);
    // Checked after waking so no further tick is sent into a closed channel.
    if (input.is_closed()) co_return;
  }
}

// A wall clock before the epoch gives 0 rather than a wrapped unsigned value.
std::uint64_t unix_seconds(const Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::optional<std::string> stored_credential(Core& core, CredentialName name) {
  // With no credential store the result is the same as a missing credential, which makes
  // on_phone_approve answer failed.
  if (!core.credentials) return std::nullopt;
  CredentialEntry entry = core.credentials->entry(name);
  return read_credential(entry);
}

std::string_view show_app_name(PresentationApp app) {
  return presentation_app_name(app);
}

class CoreLoop {
 public:
  CoreLoop(Shell& app, std::shared_ptr<Core> core, CoreLoopOptions options)
      : app_(app),
        core_(std::move(core)),
        options_(std::move(options)),
        hooks_(core_hooks(app)),
        sink_(std::make_shared<AppSink>(app, core_)) {}

  // Starts the "slide-steps" worker; the loop runs without it when it cannot start.
  void start_slide_worker() {
    // The loop keeps the only sender in dispatch_.slide_jobs; the worker's copy of the context has
    // it emptied, so the worker holds no sender that would keep its own channel open.
    auto [jobs_tx, jobs_rx] = unbounded_channel<SlideJob>();
    dispatch_ = DispatchContext{.sink = sink_,
                                .core = core_,
                                .presenter = hooks_.presenter,
                                .slide_jobs = std::move(jobs_tx),
                                .clock = options_.clock};
    DispatchContext worker_ctx = dispatch_;
    worker_ctx.slide_jobs = {};
    auto worker = spawn_thread(ThreadOptions{"slide-steps", 0},
                               [jobs = std::move(jobs_rx), ctx = std::move(worker_ctx)]() mutable {
                                 slide_steps_worker(std::move(jobs), std::move(ctx));
                               });
    if (!worker) log::warn(log::kCommandsTarget, "event=slide_worker outcome=spawn_failed");
    // The thread ends by itself once the loop drops slide_jobs.
  }

  Task<void> run(Receiver<RelayEvent> queue) {
    // The runtime from the options, or the default one when none is given.
    Runtime& runtime = options_.runtime ? *options_.runtime : default_runtime();
    // Kept for refresh_improve_offer, which runs work on the loop's executor.
    executor_ = co_await boost::asio::this_coro::executor;
    start_slide_worker();
    // Capacity one: events and ticks reach the loop in the order the producers manage to send
    // them, and neither producer runs ahead of the loop.
    auto [input_tx, input_rx] = bounded_channel<LoopInput>(1);
    // The loop's own tasks are among the shell's tasks as the loop is, so that
    // exit ends them with it: the ticks would otherwise wait on the clock for
    // up to a period after the loop has gone.
    core_->shell_tasks->add(runtime.spawn(forward_queue(std::move(queue), input_tx)));
    core_->shell_tasks->add(
        runtime.spawn(run_ticks(options_.clock, options_.tick_period, std::move(input_tx))));
    // The loop also ends when every sender is gone and recv yields nothing.
    while (auto input = co_await input_rx.recv_async()) {
      if (std::holds_alternative<QueueClosed>(*input)) break;
      if (std::holds_alternative<Tick>(*input)) {
        on_tick();
      } else {
        on_event(std::move(std::get<RelayEvent>(*input)));
      }
    }
    // Dropping slide_jobs lets the "slide-steps" worker end.
    dispatch_.slide_jobs.reset();
  }

 private:
  void on_event(RelayEvent event) {
    std::visit(
        [&](auto&& value) {
          using V = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<V, RelayEvent::Connected>) {
            // Each alternative of the event goes to its own handler; the remaining alternative
            // carries a phone message.
            on_connected(value.user_id);
          } else if constexpr (std::is_same_v<V, RelayEvent::Disconnected>) {
            on_disconnected(value.code, value.retrying);
          } else {
            on_message(std::move(value.message));
          }
        },
        std::move(event.value));
  }

  void on_connected(const std::string& user_id) {
    Core& core = *core_;
    if (core.diag_store) {
      // options_.os_version, when set, takes the place of windows_version().
      const std::string os_version =
          options_.os_version ? options_.os_version() : windows_version();
      {
        // The welcome is recorded under the diag lock and the writer woken only after the lock is
        // released.
        auto lock = core.diag_store->state->lock();
        (void)diag_on_welcome(core.diag_store->state->value, user_id, os_version);
      }
      wake_diag_writer(*core.diag_store);
    }
    if (core.word_use_store) word_use_forget_list(*core.word_use_store);
    // On every connection the desktop announces, in this order, whether remote control is allowed,
    // an empty caps list and the remote-access flags.
    sink_->queue_message(protocol::RemoteState{.allowed = remote_allowed(core)});
    sink_->queue_message(protocol::Caps{.caps = {}});
    sink_->queue_message(hooks_.away->away_state_flags());
    refresh_improve();
    connected_ = true;
    // on_tick passes connected_ to rereads_.tick, which decides when refresh_improve runs again.
    rereads_.connected();
    emit_relay_status(app_, "connected", std::nullopt);
  }

  void on_disconnected(std::optional<std::uint16_t> code, bool retrying) {
    Core& core = *core_;
    connected_ = false;
    // Done on every disconnect, retrying or not: the remote pointer is reset, the present phone
    // forgotten and remote access told the link is gone.
    core.pointer_smoothing->reset_remote_pointer();
    if (core.diag_store) record_socket_closed(*core.diag_store, code);
    {
      std::lock_guard guard(core.present_phone.lock);
      core.present_phone.value.reset();
    }
    hooks_.away->link_lost();
    // A retrying disconnect is only reported; a final one is reported as "rejected" and then
    // either signs out or shows Rejected in the tray.
    if (retrying) return emit_relay_status(app_, "disconnected", code);
    emit_relay_status(app_, "rejected", code);
    // Only code 4410 signs out; a missing code compares unequal and takes the tray path.
    if (code == 4410) return sign_out(app_, core_);
    hooks_.tray->set_phone_status(
        PhoneStatus{.kind = PhoneStatus::Kind::Rejected, .phone_name = {}});
  }

  void on_message(Message message) {
    Core& core = *core_;
    // Cases that break, and every unlisted type, go on to handle_phone_message below; Diagnostics
    // and DiagEventsSaved therefore reach it after their diag state is updated.
    switch (message.type()) {
      case T::Diagnostics:
        update_diag(
            [&](DiagState& s) { diag_on_answer(s, *message.get_if<protocol::Diagnostics>()); });
        break;
      case T::DiagEventsSaved:
        update_diag(
            [&](DiagState& s) { diag_on_saved(s, *message.get_if<protocol::DiagEventsSaved>()); });
        break;
      case T::Features:
        // When relay_link_stored(core) is false, features, phone_present and away_open are dropped
        // without an answer.
        if (relay_link_stored(core)) on_features(*message.get_if<protocol::Features>());
        return;
      case T::SetRemote:
        // The tray hook expects the UI thread; the hook pointer and the flag are captured by
        // value.
        app_.post_to_main(
            [tray = hooks_.tray, allowed = message.get_if<protocol::SetRemote>()->allowed] {
              tray->remote_control_from_phone(allowed);
            });
        return;
      case T::SlideDraw:
        return hooks_.presenter->slide_draw(*sink_, message.get_if<protocol::SlideDraw>()->on);
      case T::SlidePictureAsk:
        return on_slide_picture_ask(message.get_if<protocol::SlidePictureAsk>()->seq);
      case T::PhonePresent:
        if (relay_link_stored(core)) on_phone_present(*message.get_if<protocol::PhonePresent>());
        return;
      case T::PhoneApprove:
        return on_phone_approve(*message.get_if<protocol::PhoneApprove>());
      case T::AwayOpen:
        if (relay_link_stored(core))
          hooks_.away->open_view(sink_, *message.get_if<protocol::AwayOpen>());
        return;
      case T::AwayClose:
        return hooks_.away->close_view(*sink_, message.get_if<protocol::AwayClose>()->view_id);
      case T::AwayPictureAsk:
        return on_away_picture_ask(*message.get_if<protocol::AwayPictureAsk>());
      case T::AwayTap:
      case T::AwayDrag:
      case T::AwayPoint:
      case T::AwayScroll:
      case T::AwayKey:
      case T::AwayText:
      case T::WindowDo:
        return on_away_input(message);
      case T::SlideScreenNext:
        return on_slide_screen_next();
      case T::ShowKey:
        return on_show_key(*message.get_if<protocol::ShowKey>());
      // These are dropped here and never reach handle_phone_message.
      case T::AwayPicture:
      case T::AwayResult:
      case T::WindowDone:
        return;
      default:
        break;
    }
    handle_phone_message(dispatch_, std::move(message));
  }

  template <typename F>
  void update_diag(F&& change) {
    // Without a diag store the change is not applied and no writer is woken.
    DiagStore* store = core_->diag_store.get();
    if (store == nullptr) return;
    {
      auto lock = store->state->lock();
      change(store->state->value);
    }
    wake_diag_writer(*store);
  }

  void on_features(const protocol::Features& features) {
    // An absent remote_access field counts as not offered.
    core_->remote_access_offered.store(features.remote_access.value_or(false));
    hooks_.away->switch_off_and_ready();
    sink_->queue_message(hooks_.away->away_state_flags());
    hooks_.tray->remove_away_phones_item();
    hooks_.tray->remove_away_access_item(hooks_.away->in_force());
    // Window calls run on the UI thread; the shell is captured by reference, and a window that
    // does not exist is skipped.
    app_.post_to_main([&app = app_] {
      for (std::string_view label : {"phones", "away-notice"})
        if (app.window_exists(label)) (void)app.hide_window(label);
    });
    hooks_.away->refresh_keep_awake(sink_.get());
  }

  void on_slide_picture_ask(std::uint32_t seq) {
    // A hook that cannot start the picture leaves the answer to the loop, which sends a failed
    // slide_picture with the same seq.
    if (hooks_.presenter->start_slide_picture(sink_, seq)) return;
    log::info(log::kCommandsTarget, "event=slide_picture outcome={}", "failed");
    sink_->queue_message(protocol::SlidePicture{.seq = seq,
                                                .ok = false,
                                                .width = std::nullopt,
                                                .height = std::nullopt,
                                                .jpeg = std::nullopt,
                                                .reason = protocol::SlidePictureReason::Failed});
  }

  void on_phone_present(const protocol::PhonePresent& present) {
    log::info(log::kCommandsTarget, "event=phone_present phone_id={}", present.phone_id);
    std::lock_guard guard(core_->present_phone.lock);
    core_->present_phone.value =
        PresentPhone{.phone_id = present.phone_id, .phone_name = present.phone_name};
  }

  void on_phone_approve(const protocol::PhoneApprove& request) {
    // The stored device id is needed for approval; without it the phone gets a failed answer and
    // the hook is not called.
    const auto device_id = stored_credential(*core_, kDeviceId);
    if (!device_id) {
      log::info(log::kCommandsTarget, "event=phone_approve outcome=failed phone_id={}",
                request.phone_id);
      sink_->queue_message(protocol::PhoneApproved{.request_id = request.request_id,
                                                   .ok = false,
                                                   .reason = protocol::ApproveReason::Failed});
      return;
    }
    auto approval = hooks_.away->approve_phone(*device_id, request, unix_seconds(*options_.clock));
    sink_->queue_message(std::move(approval.answer));
    // The phones window is told only when a phone was stored; an emit error is ignored.
    if (approval.stored) (void)emit_to_window(app_, "phones", "away-phones-changed");
  }

  void on_away_picture_ask(const protocol::AwayPictureAsk& request) {
    if (hooks_.away->picture_ask(sink_, request)) return;
    log::info(log::kCommandsTarget, "event=away_picture outcome={}", "failed");
    protocol::AwayPicture failed;
    failed.seq = request.seq;
    failed.view_id = request.view_id;
    failed.ok = false;
    failed.reason = protocol::PictureReason::Failed;
    sink_->queue_message(std::move(failed));
  }

  void on_away_input(const Message& request) {
    auto queued = hooks_.away->queue_input(request, options_.clock->now());
    using Outcome = AwayHooks::InputQueued::Outcome;
    if (queued.outcome == Outcome::queued) return;
    // A closed queue with its own sink gets the rejection sent through the input thread's sink;
    // no_queue, or closed with no sink, uses the loop's sink.
    MessageSink& sink =
        queued.outcome == Outcome::closed && queued.queue_sink ? *queued.queue_sink : *sink_;
    reject_away_input(sink, request);
  }

  void on_slide_screen_next() {
    // A refused slide_screen_next is tallied and logged but gets no answer.
    if (!remote_allowed(*core_)) {
      core_->remote_control_state->remote_tally(RemoteTally::ignored);
      log::info(log::kCommandsTarget, "event=slide_screen_next outcome=not_allowed");
      return;
    }
    hooks_.presenter->slide_screen_next(*sink_);
  }

  void on_show_key(const protocol::ShowKey& key) {
    Core& core = *core_;
    // Any action other than Start counts as a stop.
    const std::string_view verb = key.action == protocol::ShowAction::Start ? "start" : "stop";
    auto refuse = [&](std::string_view word, protocol::ShowReason reason) {
      core.remote_control_state->remote_tally(RemoteTally::ignored);
      log::info(log::kCommandsTarget, "show {}: {}", verb, word);
      sink_->queue_message(protocol::ShowResult{.seq = key.seq, .ok = false, .reason = reason});
    };
    // Refusals are checked in order (not allowed, still typing, no presentation app), each
    // answering ShowResult with ok false and the matching reason.
    if (!remote_allowed(core)) return refuse("not_allowed", protocol::ShowReason::NotAllowed);
    const Clock::Mono now = options_.clock->now();
    bool typing = false;
    {
      std::lock_guard guard(core.utterance.lock);
      typing = still_typing(core.utterance.value, now);
    }
    if (typing) return refuse("still_typing", protocol::ShowReason::Failed);
    const auto app = presentation_app_kind(*core.platform);
    if (!app) return refuse("unsupported_app", protocol::ShowReason::UnsupportedApp);

    auto& remote = *core.remote_control_state;
    std::string_view word = "failed";
    bool pressed = false;
    // Rate limit checked with a fresh time; a limited key is tallied and answered as failed.
    if (!remote.remote_key_allowed(options_.clock->now())) {
      remote.remote_tally(RemoteTally::limited);
    } else {
      const InputAction action = key.action == protocol::ShowAction::Start
                                     ? InputAction::start_show(*app)
                                     : InputAction::of(InputKind::StopShow);
      // A truthy result from send_input counts as not applied; only a falsy one counts as pressed,
      // notes input time and tallies the slide key.
      if (core.platform->send_input(action)) {
        remote.remote_tally(RemoteTally::not_applied);
      } else {
        core.input_clock->note_input();
        remote.remote_tally(RemoteTally::slides);
        pressed = true;
        word = "pressed";
      }
    }
    log::info(log::kCommandsTarget, "show {}: {} app={}", verb, word, show_app_name(*app));
    // A pressed key clears the presenter note before the answer is queued; a pressed stop also
    // calls slide_show_stopped after it.
    if (pressed) hooks_.presenter->clear_presenter_note("key");
    sink_->queue_message(protocol::ShowResult{
        .seq = key.seq,
        .ok = pressed,
        .reason = pressed ? std::nullopt : std::optional(protocol::ShowReason::Failed)});
    if (pressed && key.action == protocol::ShowAction::Stop)
      hooks_.presenter->slide_show_stopped(*sink_);
  }

  void on_tick() {
    Core& core = *core_;
    if (core.diag_store) {
      // The batch is taken under the diag lock and sent to the relay after the lock is released.
      std::optional<protocol::DiagEvents> batch;
      {
        auto lock = core.diag_store->state->lock();
        batch = diag_take_batch(core.diag_store->state->value);
      }
      if (batch) send_to_relay(core, std::move(*batch));
    }
    // rereads_.tick returns true when the improvement offer should be read again.
    if (rereads_.tick(connected_)) refresh_improve();
  }

  void refresh_improve() {
    // An override in the options replaces the offer refresh entirely.
    if (options_.refresh_improve) return options_.refresh_improve();
    refresh_improve_offer(app_, core_, executor_);
  }

  Shell& app_;
  std::shared_ptr<Core> core_;
  CoreLoopOptions options_;
  CoreHooks hooks_;
  std::shared_ptr<MessageSink> sink_;
  DispatchContext dispatch_;
  Executor executor_;
  bool connected_ = false;
  ImproveRereads rereads_;
};

}  // namespace

// The loop object lives in the coroutine frame until run returns.
Task<void> core_loop(Shell& app, std::shared_ptr<Core> core, Receiver<RelayEvent> core_queue,
                     CoreLoopOptions options) {
  CoreLoop loop(app, std::move(core), std::move(options));
  co_await loop.run(std::move(core_queue));
}

std::function<void(const std::shared_ptr<Core>&, Receiver<RelayEvent>)> core_loop_starter(
    Shell& app, CoreLoopOptions options) {
  // The shell is captured by reference, so it must outlive every loop started; the options are
  // copied into the starter and again into each loop.
  return [&app, options](const std::shared_ptr<Core>& core, Receiver<RelayEvent> queue) {
    Runtime& runtime = options.runtime ? *options.runtime : default_runtime();
    core->shell_tasks->add(runtime.spawn(core_loop(app, core, std::move(queue), options)));
  };
}

RelayStartOptions program_relay_options(Shell& app, CoreLoopOptions options) {
  RelayStartOptions relay;
  relay.runtime = options.runtime;
  // Hooks are looked up from the shell on each call rather than captured at start-up.
  relay.away_link_lost = [&app](Core&) { core_hooks(app).away->link_lost(); };
  relay.show_needs_accessibility = [&app](Core&) {
    core_hooks(app).tray->set_phone_status(
        PhoneStatus{.kind = PhoneStatus::Kind::NeedsAccessibility, .phone_name = {}});
  };
  relay.run_core_loop = core_loop_starter(app, std::move(options));
  return relay;
}

void emit_relay_status(Shell& app, std::string_view state, std::optional<std::uint16_t> code) {
  // A missing code is sent as JSON null.
  json::Value payload = json::Value::object(
      {{"state", json::Value(std::string(state))},
       {"code", code ? json::Value(static_cast<std::uint64_t>(*code)) : json::Value()}});
  (void)app.emit_to(kControllerWindow, kRelayStatusEvent, payload);
}

void record_socket_closed(DiagStore& store, std::optional<std::uint16_t> code) {
  {
    auto lock = store.state->lock();
    diag_on_socket_closed(store.state->value, code);
  }
  wake_diag_writer(store);
}

std::expected<void, std::string> emit_to_window(Shell& app, std::string_view label,
                                                std::string_view event) {
  return app.emit_to(label, event, json::Value());
}

void reject_away_input(MessageSink& sink, const Message& request) {
  const T type = request.type();
  const std::string_view kind = protocol::away_input_kind(type);
  // A type without an away-input kind gets neither an answer nor a record.
  if (kind.empty()) return;
  // Only AwayKey, AwayText and WindowDo get a failed answer; any other type with a kind is only
  // recorded as unavailable.
  if (const auto* key = request.get_if<protocol::AwayKey>()) {
    sink.queue_message(protocol::AwayResult{
        .seq = key->seq, .ok = false, .reason = protocol::AwayInputReason::Failed});
  } else if (const auto* text = request.get_if<protocol::AwayText>()) {
    sink.queue_message(protocol::AwayResult{
        .seq = text->seq, .ok = false, .reason = protocol::AwayInputReason::Failed});
  } else if (const auto* window = request.get_if<protocol::WindowDo>()) {
    sink.queue_message(protocol::WindowDone{
        .seq = window->seq, .ok = false, .reason = protocol::WindowReason::Failed});
  }
  // Recorded with the system clock, not the loop's clock.
  away_input_summary().record_away_input(kind, "unavailable", system_clock()->now());
}

void refresh_improve_offer(Shell& app, const std::shared_ptr<Core>& core,
                           const Executor& executor) {
  // Without a tray improve_ui is null, and improve_env receives that null.
  refresh_improve_offer(executor, improve_env(core, app, core_hooks(app).tray->improve_ui()));
}

}  // namespace zuli
