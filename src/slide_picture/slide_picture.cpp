/*
 * Answers the phone's slide_picture asks. start_slide_picture checks that there is a slide area
 * and reads the saved screen-view decision, then refuses, hands a job to the worker, or waits for
 * the consent through the continuation built by slide_picture_job. The worker is one detached
 * thread that runs serve_slide_picture for its job and then for whatever sits in the worker's
 * pending slot, until the slot is empty. SlidePictureWorker's running flag and pending slot are
 * the shared state, read and changed only under its mutex. serve_slide_picture checks the area and
 * the permission again, then captures, scales, fits a JPEG, base64-encodes it and answers.
 */
#include "slide_picture/slide_picture.hpp"

#include <chrono>
#include <span>
#include <utility>

#include "core/core.hpp"
#include "message_sink/message_sink.hpp"
#include "picture/picture.hpp"
#include "protocol/message.hpp"
#include "screen_capture/screen_grabber.hpp"
#include "settings/settings.hpp"
#include "util/base64.hpp"
#include "util/log.hpp"
#include "util/thread.hpp"

namespace zuli {
namespace {

using protocol::SlidePictureReason;

// Truncates toward zero, so 1999 µs gives 1. A zero or negative span, as from a clock that stepped
// back, gives 0 instead of wrapping the unsigned value.
std::uint64_t whole_ms(Clock::Mono::duration elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Without a settings file nothing can be saved, so the ask counts as undecided and goes through
// the consent.
ScreenViewSetting saved_decision(const ScreenConsent& consent) {
  if (!consent.settings_file) return ScreenViewSetting::undecided;
  return read_screen_view_setting(*consent.settings_file);
}

// The permission as the worker checks it again: a consent answer counts while
// no decision is saved (or none can be).
bool job_allowed(const ScreenConsent& consent, bool asked) {
  // With no settings file, only a consent answer can allow the job.
  if (!consent.settings_file) return asked;
  const ScreenViewSetting saved = read_screen_view_setting(*consent.settings_file);
  // A refusal saved since the ask wins over the consent answer: asked true with refused saved
  // gives false.
  return saved == ScreenViewSetting::allowed || (saved == ScreenViewSetting::undecided && asked);
}

// Whether to exit is decided under the same lock that spawn_slide_picture_thread uses to test
// running. A job placed in pending while running is true is therefore picked up by this loop
// before the thread ends.
void slide_picture_thread(std::shared_ptr<SlidePictureContext> context, SlidePictureJob job) {
  SlidePictureWorker& worker = *context->worker;
  for (;;) {
    serve_slide_picture(*context, job);
    std::lock_guard guard(worker.lock);
    if (!worker.pending) {
      worker.running = false;
      return;
    }
    // The exchange empties the slot, so the next ask that arrives while this job runs can wait
    // there.
    job = std::move(*std::exchange(worker.pending, std::nullopt));
  }
}

// What an ask that waited for the consent does with its answer. The context
// is held weakly: the consent it belongs to must not keep it alive.
ConsentContinuation slide_picture_job(std::weak_ptr<SlidePictureContext> context,
                                      std::shared_ptr<MessageSink> sink, std::uint32_t seq) {
  // The context is locked before the outcome is checked. A refusal still gets its NotAllowed
  // answer after the context is gone; only an allowed job needs a live context.
  return [context = std::move(context), sink = std::move(sink), seq](ConsentOutcome outcome) {
    auto held = context.lock();
    if (outcome == ConsentOutcome::refused)
      return refuse_slide_picture(*sink, seq, SlidePictureReason::NotAllowed);
    if (outcome == ConsentOutcome::unavailable || !held)
      return refuse_slide_picture(*sink, seq, SlidePictureReason::Failed);
    // asked is true so that job_allowed counts this answer while no decision is saved.
    spawn_slide_picture_thread(held, SlidePictureJob{.sink = sink, .seq = seq, .asked = true});
  };
}

}  // namespace

ThreadStart slide_picture_thread_start() {
  // A failed spawn hands back its error text. A started thread is detached, so it is never joined.
  return [](std::function<void()> body) -> std::expected<void, std::string> {
    auto started =
        spawn_thread(ThreadOptions{.name = "slide-picture", .stack_bytes = 0}, std::move(body));
    if (!started) return std::unexpected(started.error().text);
    started->detach();
    return {};
  };
}

std::expected<ScreenRect, SlidePictureReason> slide_capture_area(bool control_on,
                                                                 const PresenterState& state,
                                                                 Clock::Mono now) {
  // On, at most 6 s old and allowed to the phone: the layer is shown.
  if (!presenter_shown(state, now, control_on) || state.presenter.blank ||
      !state.pointer_on_layer || !state.ink.slide_draw_on || !state.slide_screen)
    return std::unexpected(SlidePictureReason::NoLayer);
  // All checks passed, so a slide screen is known and its rectangle is the capture area.
  return state.slide_screen->rect;
}

SlideAreaSource core_slide_area(std::weak_ptr<Core> core, std::shared_ptr<const Clock> clock) {
  return [core = std::move(core),
          clock = std::move(clock)]() -> std::expected<ScreenRect, SlidePictureReason> {
    // Once Core is gone there is nothing to picture, which is reported as NoLayer.
    auto held = core.lock();
    if (!held) return std::unexpected(SlidePictureReason::NoLayer);
    // The two atomics are read before the presenter lock is taken, and only the presenter state is
    // read under it.
    const bool control_on = held->remote_control_on.load() || held->presentation_on.load();
    std::lock_guard guard(held->presenter->lock);
    return slide_capture_area(control_on, held->presenter->value, clock->now());
  };
}

void refuse_slide_picture(MessageSink& sink, std::uint32_t seq, SlidePictureReason reason) {
  log::info(log::kCommandsTarget, "event=slide_picture outcome={}", protocol::enum_word(reason));
  sink.queue_message(protocol::SlidePicture{.seq = seq,
                                            .ok = false,
                                            .width = std::nullopt,
                                            .height = std::nullopt,
                                            .jpeg = std::nullopt,
                                            .reason = reason});
}

void start_slide_picture(const std::shared_ptr<SlidePictureContext>& context,
                         std::shared_ptr<MessageSink> sink, std::uint32_t seq) {
  // The area is checked first, so no consent prompt appears when there is no slide screen to
  // picture.
  auto area = context->capture_area();
  if (!area) return refuse_slide_picture(*sink, seq, area.error());
  switch (saved_decision(*context->consent)) {
    case ScreenViewSetting::allowed:
      return spawn_slide_picture_thread(context,
                                        SlidePictureJob{.sink = sink, .seq = seq, .asked = false});
    case ScreenViewSetting::refused:
      return refuse_slide_picture(*sink, seq, SlidePictureReason::NotAllowed);
    case ScreenViewSetting::undecided:
      break;
  }
  // The area goes with the wait, so the consent request has the screen region at hand.
  wait_for_screen_consent(context->consent, slide_picture_job(context, std::move(sink), seq),
                          *area);
}

void spawn_slide_picture_thread(const std::shared_ptr<SlidePictureContext>& context,
                                SlidePictureJob job) {
  SlidePictureWorker& worker = *context->worker;
  std::unique_lock guard(worker.lock);
  if (worker.running) {
    // A newer ask replaces the one waiting, which is answered at once.
    auto replaced = std::exchange(worker.pending, std::move(job));
    // The lock is released before answering, so the sink is never called while the worker lock is
    // held.
    guard.unlock();
    if (replaced) refuse_slide_picture(*replaced->sink, replaced->seq, SlidePictureReason::Failed);
    return;
  }
  // running is set before the unlock, so an ask that arrives during the start goes to pending and
  // not to a second thread.
  worker.running = true;
  guard.unlock();
  // The lambda holds the context through a shared_ptr, which keeps the worker state alive for the
  // detached thread.
  auto started = context->start_worker([context, job] { slide_picture_thread(context, job); });
  if (started) return;
  // The start failed, so running is taken back under the lock. Any job parked in pending is then
  // taken out, since no thread will serve it.
  guard.lock();
  worker.running = false;
  // A job that came in meanwhile has no worker either.
  auto stranded = std::exchange(worker.pending, std::nullopt);
  guard.unlock();
  refuse_slide_picture(*job.sink, job.seq, SlidePictureReason::Failed);
  if (stranded) refuse_slide_picture(*stranded->sink, stranded->seq, SlidePictureReason::Failed);
}

void serve_slide_picture(const SlidePictureContext& context, const SlidePictureJob& job) {
  MessageSink& sink = *job.sink;
  // Checked again because the layer or the saved decision may have changed since the ask, for
  // example while the consent was pending.
  auto area = context.capture_area();
  if (!area) return refuse_slide_picture(sink, job.seq, area.error());
  if (!job_allowed(*context.consent, job.asked))
    return refuse_slide_picture(sink, job.seq, SlidePictureReason::NotAllowed);

  const Clock& clock = *context.clock;
  const Clock::Mono capture_start = clock.now();
  // This desktop's grabbers never report a refused permission, only failures.
  auto captured = context.grabber->capture_region(
      DisplayRect{.left = area->x, .top = area->y, .width = area->width, .height = area->height});
  const std::uint64_t capture_ms = whole_ms(clock.now() - capture_start);
  // Only the capture is timed here, failed or not. A failed capture is then answered with Failed.
  if (!captured) return refuse_slide_picture(sink, job.seq, SlidePictureReason::Failed);

  const Clock::Mono encode_start = clock.now();
  std::optional<FittedJpeg> fitted;
  // A failed pre-scale leaves fitted empty, so it is answered with Failed just like a failed fit.
  if (auto pre_scaled = scale_to_side(*captured, kSlidePictureSide))
    fitted = fit_picture(*captured, std::move(*pre_scaled), kSlidePictureBudget, std::nullopt,
                         kSlidePictureLevel);
  if (!fitted) return refuse_slide_picture(sink, job.seq, SlidePictureReason::Failed);
  std::string jpeg = base64_encode(std::as_bytes(std::span(fitted->jpeg)));
  // encode_ms covers the scaling, the fitting and the base64 step.
  const std::uint64_t encode_ms = whole_ms(clock.now() - encode_start);

  // The logged size is the base64 text's length, read before the string is moved into the message.
  const std::size_t bytes = jpeg.size();
  sink.queue_message(protocol::SlidePicture{.seq = job.seq,
                                            .ok = true,
                                            .width = fitted->width,
                                            .height = fitted->height,
                                            .jpeg = std::move(jpeg),
                                            .reason = std::nullopt});
  log::info(log::kCommandsTarget,
            "event=slide_picture outcome=sent bytes={} capture_ms={} encode_ms={}", bytes,
            capture_ms, encode_ms);
}

}  // namespace zuli
