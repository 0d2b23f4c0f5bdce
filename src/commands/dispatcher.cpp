/*
 * Routes each phone message it is given to a handler chosen by kind. Ink and presenter kinds go to
 * the presenter hooks. Dictation kinds update the current-utterance record under its lock and then
 * reach the dictation controller through the sink. Pointer, key and slide kinds act through the
 * platform only while remote_allowed holds, and each outcome is tallied in the remote-control
 * state. Slide keys pass a fixed series of checks and are then either queued for the slide-steps
 * worker or pressed here; both paths end in press_slide_key, which sends the single slide_result
 * answer.
 */
#include "commands/dispatcher.hpp"

#include <algorithm>
#include <utility>

#include "commands/bubble_position.hpp"
#include "core/core.hpp"
#include "input_clock/input_clock.hpp"
#include "message_sink/message_sink.hpp"
#include "protocol/message.hpp"
#include "remote_control/remote_control.hpp"
#include "util/log.hpp"
#include "utterance/current_utterance.hpp"
#include "word_use/word_use.hpp"

namespace zuli {
namespace {

using protocol::Message;

// Dereferences without a check, so every handler that tallies relies on core.remote_control_state
// being set.
RemoteControlState& remote_of(Core& core) {
  return *core.remote_control_state;
}

// Runs with the utterance lock held.
template <typename F>
auto with_utterance(Core& core, F&& body) {
  // Every read or write of core.utterance.value in this file goes through here. The body's result,
  // such as an app name or a still-typing flag, is returned to the caller after the lock is
  // released.
  std::lock_guard guard(core.utterance.lock);
  return body(core.utterance.value);
}

// Clears pending only when utt_id names the current utterance, so an answer for an older utterance
// leaves a newer one pending.
void clear_pending_if_current(Core& core, std::string_view utt_id) {
  with_utterance(core, [&](CurrentUtterance& record) {
    if (is_current_utterance(record, utt_id)) record.pending = false;
  });
}

// The old bubble position is forgotten and the focus is read before the utterance is recorded, so
// the record starts with the target in focus now. With no platform or no focused target, the
// utterance is still remembered without a target, and no term hint is sent.
void on_utt_started(DispatchContext& ctx, const Message& message) {
  Core& core = *ctx.core;
  const auto& started = *message.get_if<protocol::UttStarted>();
  forget_bubble_position(core);
  std::optional<FocusTarget> target;
  if (core.platform) target = core.platform->focused_target();
  if (!target) log::warn(log::kCommandsTarget, "no insert target for utterance {}", started.utt_id);
  const Clock::Mono now = ctx.clock->now();
  with_utterance(core, [&](CurrentUtterance& record) {
    remember_utterance(record, started.utt_id, target, now);
  });
  ctx.sink->forward_to_ui(message);
  if (!target || !core.word_use_store) return;
  auto ids = top_words_for_app(*core.word_use_store, target->app);
  if (!ids) return;
  log::info(log::kCommandsTarget, "term_hint: {} ids", ids->size());
  ctx.sink->queue_message(protocol::TermHint{.word_ids = std::move(*ids)});
}

// Used by LiveView and Preview, which only move last_activity forward, and only for the current
// utterance.
void refresh_activity(DispatchContext& ctx, std::string_view utt_id) {
  const Clock::Mono now = ctx.clock->now();
  with_utterance(*ctx.core, [&](CurrentUtterance& record) {
    if (is_current_utterance(record, utt_id)) record.last_activity = now;
  });
}

// The app name is copied out under the lock, so record_word_use runs after the lock is released.
// Words for a non-current utterance, or for one without a target, are not recorded but still reach
// the controller.
void on_utt_words(DispatchContext& ctx, const Message& message) {
  Core& core = *ctx.core;
  const auto& words = *message.get_if<protocol::UttWords>();
  auto app = with_utterance(core, [&](CurrentUtterance& record) -> std::optional<std::string> {
    if (!is_current_utterance(record, words.utt_id) || !record.target) return std::nullopt;
    return record.target->app;
  });
  // The store's own save thread writes the file.
  if (app && core.word_use_store) (void)record_word_use(core.word_use_store, *app, words.word_ids);
  ctx.sink->forward_to_ui(message);
}

// do_insert is answered at once with inserted ok=true, sent to the phone and to the controller,
// after the record is updated and the controller has seen the request.
void on_do_insert(DispatchContext& ctx, const Message& message) {
  const auto& insert = *message.get_if<protocol::DoInsert>();
  with_utterance(*ctx.core, [&](CurrentUtterance& record) {
    take_utterance_for_insert(record, insert.utt_id);
  });
  ctx.sink->forward_to_ui(message);
  protocol::Inserted inserted{.utt_id = insert.utt_id, .ok = true, .reason = std::nullopt};
  ctx.sink->queue_message(inserted);
  ctx.sink->forward_to_ui(inserted);
}

void on_status(DispatchContext& ctx, const Message& message) {
  const auto& status = *message.get_if<protocol::Status>();
  // Only nothing_heard and superseded end the utterance, and only when the status carries an
  // utt_id; other codes leave the record alone.
  const bool final_code = status.code == protocol::StatusCode::NothingHeard ||
                          status.code == protocol::StatusCode::Superseded;
  if (status.utt_id && final_code) clear_pending_if_current(*ctx.core, *status.utt_id);
  ctx.sink->forward_to_ui(message);
}

void on_error(DispatchContext& ctx, const Message& message) {
  // asr_unavailable clears pending on whatever utterance is current, with no utt_id check.
  if (message.get_if<protocol::ErrorMsg>()->code == protocol::ErrorCode::AsrUnavailable)
    with_utterance(*ctx.core, [](CurrentUtterance& record) { record.pending = false; });
  ctx.sink->forward_to_ui(message);
}

// --- pointer ---

void on_pointer_move(DispatchContext& ctx, const protocol::PointerMove& move) {
  Core& core = *ctx.core;
  if (!remote_allowed(core)) return remote_of(core).remote_tally(RemoteTally::ignored);
  // Each axis is clamped to plus or minus kPointerMoveLimit, so a move of (5000, -9000) is sent as
  // (4000, -4000).
  const auto dx = std::clamp(move.dx, -kPointerMoveLimit, kPointerMoveLimit);
  const auto dy = std::clamp(move.dy, -kPointerMoveLimit, kPointerMoveLimit);
  // A true result from send_input is counted as not_applied and skips the input clock; the button
  // and scroll handlers below follow the same rule.
  if (core.platform->send_input(InputAction::move(dx, dy)))
    return remote_of(core).remote_tally(RemoteTally::not_applied);
  core.input_clock->note_input();
  remote_of(core).remote_tally(RemoteTally::moves);
}

void on_pointer_button(DispatchContext& ctx, const protocol::PointerButton& button) {
  Core& core = *ctx.core;
  if (!remote_allowed(core)) return remote_of(core).remote_tally(RemoteTally::ignored);
  if (core.platform->send_input(InputAction::button(button.down)))
    return remote_of(core).remote_tally(RemoteTally::not_applied);
  // A button stamps the input clock through note_remote_input with the clock's own now, whereas
  // moves and scrolls call note_input.
  auto& clock = *core.input_clock;
  clock.note_remote_input(clock.clock().now());
  remote_of(core).remote_tally(RemoteTally::buttons);
}

void on_pointer_scroll(DispatchContext& ctx, const protocol::PointerScroll& scroll) {
  Core& core = *ctx.core;
  // A zero scroll is tallied as ignored before permission is checked.
  if (scroll.dy == 0 || !remote_allowed(core))
    return remote_of(core).remote_tally(RemoteTally::ignored);
  // For example, 250 notches become 100 and -300 become -100.
  const auto notches = std::clamp(scroll.dy, -kPointerScrollLimit, kPointerScrollLimit);
  if (core.platform->send_input(InputAction::wheel(notches)))
    return remote_of(core).remote_tally(RemoteTally::not_applied);
  core.input_clock->note_input();
  remote_of(core).remote_tally(RemoteTally::scrolls);
}

// --- keys ---

void on_key_press(DispatchContext& ctx, const Message& message) {
  Core& core = *ctx.core;
  const auto& press = *message.get_if<protocol::KeyPress>();
  // The controller answers through the window command press_key.
  if (press.key == protocol::PressKey::Enter || remote_allowed(core))
    return ctx.sink->forward_to_ui(message);
  // Enter reaches the controller even when remote control is off. Any other key is refused here
  // with key_result not_allowed, echoing the key and seq of the press.
  log::info(log::kCommandsTarget, "key {}: not_allowed", press_key_name(press.key));
  remote_of(core).remote_tally(RemoteTally::ignored);
  ctx.sink->queue_message(protocol::KeyResult{.key = press.key,
                                              .seq = press.seq,
                                              .ok = false,
                                              .reason = protocol::KeyReason::NotAllowed,
                                              .action = std::nullopt,
                                              .text = std::nullopt});
}

void refuse_slide_key(DispatchContext& ctx, const protocol::SlideKey& key, std::string_view word,
                      protocol::SlideReason reason) {
  // Callers decide whether to tally before calling; the refusal for a missing action tallies
  // nothing.
  log::info(log::kCommandsTarget, "slide {}: {}", slide_action_name(key.action), word);
  ctx.sink->queue_message(protocol::SlideResult{.seq = key.seq, .ok = false, .reason = reason});
}

void on_slide_key(DispatchContext& ctx, const protocol::SlideKey& key) {
  Core& core = *ctx.core;
  // The deadline is fixed on arrival, at kSlideKeyDeadline (2.5 s) from now, and travels with the
  // key to the worker.
  const Clock::Mono deadline = ctx.clock->now() + kSlideKeyDeadline;
  const auto action = slide_input_action(key);
  auto& remote = remote_of(core);
  // The checks run in this order, and the first one that fails answers: not allowed, still typing,
  // a valid go_to with no presentation app, no action, then the key rate limit. Only the first
  // answers not_allowed; the rest answer failed.
  if (!remote_allowed(core)) {
    remote.remote_tally(RemoteTally::ignored);
    return refuse_slide_key(ctx, key, "not_allowed", protocol::SlideReason::NotAllowed);
  }
  const Clock::Mono now = ctx.clock->now();
  if (with_utterance(core, [&](CurrentUtterance& record) { return still_typing(record, now); })) {
    remote.remote_tally(RemoteTally::ignored);
    return refuse_slide_key(ctx, key, "still_typing", protocol::SlideReason::Failed);
  }
  // Only a go_to with a valid slide number reaches the presentation check. A go_to without one
  // falls to the missing-action refusal below.
  if (key.action == protocol::SlideAction::GoTo && action &&
      !presentation_app_kind(*core.platform)) {
    remote.remote_tally(RemoteTally::ignored);
    return refuse_slide_key(ctx, key, "no_show", protocol::SlideReason::Failed);
  }
  if (!action) return refuse_slide_key(ctx, key, "failed", protocol::SlideReason::Failed);
  if (!remote.remote_key_allowed(ctx.clock->now())) {
    remote.remote_tally(RemoteTally::limited);
    return refuse_slide_key(ctx, key, "failed", protocol::SlideReason::Failed);
  }
  const bool next_or_back =
      key.action == protocol::SlideAction::Next || key.action == protocol::SlideAction::Back;
  // Next and back go to the worker on a platform that handles slide keys. Other keys, and every
  // key on other platforms, are pressed here as not_handled with via 0.
  if (next_or_back && core.platform->handles_slide_keys()) {
    // The job answers; a job that cannot be queued (worker gone) is lost.
    (void)ctx.slide_jobs.try_send(SlideJob{.key = key, .action = *action, .deadline = deadline});
    return;
  }
  press_slide_key(ctx, key, *action, PlatformSlideOutcome::not_handled, 0, deadline);
}

// This test runs before the main switch in handle_phone_message, so a kind listed here never
// reaches that switch.
bool is_ink_or_presenter(protocol::MessageType type) {
  using T = protocol::MessageType;
  switch (type) {
    case T::SlideInk:
    case T::SlideShape:
    case T::SlideShapeSet:
    case T::SlideStrokeSet:
    case T::SlideMarkDelete:
    case T::Presenter:
    case T::PresenterNote:
    case T::PresenterClear:
    case T::DrawMode:
    case T::Ink:
    case T::InkShape:
    case T::InkUndo:
    case T::DrawPen:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool remote_allowed(const Core& core) {
  return core.remote_control_on.load() || core.presentation_on.load();
}

std::optional<InputAction> slide_input_action(const protocol::SlideKey& key) {
  switch (key.action) {
    case protocol::SlideAction::Next:
      return InputAction::of(InputKind::NextSlide);
    case protocol::SlideAction::Back:
      return InputAction::of(InputKind::PreviousSlide);
    case protocol::SlideAction::First:
      return InputAction::of(InputKind::FirstSlide);
    case protocol::SlideAction::Last:
      return InputAction::of(InputKind::LastSlide);
    case protocol::SlideAction::GoTo:
      // A missing slide number, or one outside 1..9999 such as 0 or 10000, gives no action.
      if (key.slide && *key.slide >= 1 && *key.slide <= 9999)
        return InputAction::go_to_slide(*key.slide);
      return std::nullopt;
  }
  return std::nullopt;
}

std::string_view slide_action_name(protocol::SlideAction action) {
  switch (action) {
    case protocol::SlideAction::Next:
      return "Next";
    case protocol::SlideAction::Back:
      return "Back";
    case protocol::SlideAction::First:
      return "First";
    case protocol::SlideAction::Last:
      return "Last";
    case protocol::SlideAction::GoTo:
      return "GoTo";
  }
  return "Next";
}

std::string_view press_key_name(protocol::PressKey key) {
  return protocol::press_key_display_name(key);
}

void press_slide_key(const DispatchContext& ctx, const protocol::SlideKey& key,
                     const InputAction& action, PlatformSlideOutcome platform_outcome,
                     std::uint8_t via, Clock::Mono deadline) {
  // A pressed outcome maps via 0, 1, and 2 or more to powerpoint, keynote and keys. A failed
  // outcome indexes via+1 capped at 3, which gives the same names for the same via. A not_handled
  // outcome always logs keys.
  static constexpr std::string_view pressed_routes[] = {"powerpoint", "keynote", "keys"};
  static constexpr std::string_view failed_routes[] = {"direct", "powerpoint", "keynote", "keys"};
  Core& core = *ctx.core;
  auto& remote = remote_of(core);
  std::string_view outcome = "pressed";
  std::string_view route = "keys";
  switch (platform_outcome) {
    case PlatformSlideOutcome::pressed:
      remote.remote_tally(RemoteTally::slides);
      route = pressed_routes[std::min<std::size_t>(via, 2)];
      break;
    case PlatformSlideOutcome::failed:
      remote.remote_tally(RemoteTally::not_applied);
      outcome = "failed";
      route = failed_routes[std::min<std::size_t>(std::size_t(via) + 1, 3)];
      break;
    // Still-typing and the deadline are checked again at the moment of pressing, which for a
    // queued key can come well after on_slide_key's checks.
    case PlatformSlideOutcome::not_handled: {
      const Clock::Mono now = ctx.clock->now();
      if (with_utterance(core,
                         [&](CurrentUtterance& record) { return still_typing(record, now); })) {
        remote.remote_tally(RemoteTally::ignored);
        outcome = "still_typing";
      } else if (ctx.clock->now() >= deadline) {
        remote.remote_tally(RemoteTally::not_applied);
        outcome = "late";
      } else if (core.platform->send_input(action)) {
        remote.remote_tally(RemoteTally::not_applied);
        outcome = "failed";
      } else {
        core.input_clock->note_input();
        remote.remote_tally(RemoteTally::slides);
      }
      break;
    }
  }
  log::info(log::kCommandsTarget, "slide {}: {} via={}", slide_action_name(key.action), outcome,
            route);
  // Only a pressed outcome answers ok and clears the presenter note. The still_typing, late and
  // failed outcomes all answer reason failed.
  const bool pressed = outcome == "pressed";
  if (pressed && ctx.presenter) ctx.presenter->clear_presenter_note("key");
  ctx.sink->queue_message(protocol::SlideResult{
      .seq = key.seq,
      .ok = pressed,
      .reason = pressed ? std::nullopt : std::optional(protocol::SlideReason::Failed)});
}

void direct_slide_key_job(const DispatchContext& ctx, const SlideJob& job) {
  // For example, an answer of 0x21 has low half 1 (pressed) and high half 2 (route keys). Low
  // halves other than 1 and 2 count as not_handled, so press_slide_key then presses the key
  // itself.
  const std::uint8_t answer =
      ctx.core->platform->handle_slide_key(static_cast<std::uint8_t>(job.key.action), job.deadline);
  // The low half is the outcome (0 not handled, 1 pressed, 2 failed), the high
  // half the route.
  const std::uint8_t code = answer & 0x0F;
  const auto outcome = code == 1   ? PlatformSlideOutcome::pressed
                       : code == 2 ? PlatformSlideOutcome::failed
                                   : PlatformSlideOutcome::not_handled;
  press_slide_key(ctx, job.key, job.action, outcome, static_cast<std::uint8_t>(answer >> 4),
                  job.deadline);
}

// Runs every job on the calling thread, one after another, so keys are pressed in the order they
// were queued.
void slide_steps_worker(Receiver<SlideJob> jobs, DispatchContext ctx) {
  while (auto job = jobs.recv()) direct_slide_key_job(ctx, *job);
}

// PointerStream is sent only while remote control is allowed; otherwise it is dropped without a
// tally, whereas a refused PointerClick is tallied as ignored.
void handle_phone_message(DispatchContext& ctx, Message message) {
  using T = protocol::MessageType;
  const T type = message.type();
  if (is_ink_or_presenter(type)) {
    if (ctx.presenter) ctx.presenter->handle_ink_or_presenter(*ctx.sink, message);
    return;
  }
  switch (type) {
    case T::UttStarted:
      return on_utt_started(ctx, message);
    case T::LiveView:
      refresh_activity(ctx, message.get_if<protocol::LiveView>()->utt_id);
      return ctx.sink->forward_to_ui(message);
    case T::Preview:
      refresh_activity(ctx, message.get_if<protocol::Preview>()->utt_id);
      return ctx.sink->forward_to_ui(message);
    case T::UttWords:
      return on_utt_words(ctx, message);
    case T::UserCancel:
    case T::TermLearned:
    case T::PracticeResult:
    case T::Retype:
    case T::TypeAgain:
      return ctx.sink->forward_to_ui(message);
    case T::DoInsert:
      return on_do_insert(ctx, message);
    case T::Inserted:
      clear_pending_if_current(*ctx.core, message.get_if<protocol::Inserted>()->utt_id);
      return ctx.sink->forward_to_ui(message);
    case T::Status:
      return on_status(ctx, message);
    case T::Error:
      return on_error(ctx, message);
    case T::PointerMove:
      return on_pointer_move(ctx, *message.get_if<protocol::PointerMove>());
    case T::PointerClick:
      // The controller clicks through the window command pointer_click.
      if (remote_allowed(*ctx.core)) return ctx.sink->forward_to_ui(message);
      return remote_of(*ctx.core).remote_tally(RemoteTally::ignored);
    case T::PointerButton:
      return on_pointer_button(ctx, *message.get_if<protocol::PointerButton>());
    case T::PointerStream:
      if (remote_allowed(*ctx.core))
        (void)ctx.core->platform->send_input(
            InputAction::stream(message.get_if<protocol::PointerStream>()->on));
      return;
    case T::PointerScroll:
      return on_pointer_scroll(ctx, *message.get_if<protocol::PointerScroll>());
    case T::KeyPress:
      return on_key_press(ctx, message);
    case T::SlideKey:
      return on_slide_key(ctx, *message.get_if<protocol::SlideKey>());
    default:
      return;  // every other kind is dropped
  }
}

}  // namespace zuli
