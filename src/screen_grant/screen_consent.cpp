/*
 * Runs one consent request at a time. wait_for_screen_consent queues the asking continuation. For
 * the first ask it opens a request with a fresh id, shows the window and starts a delay thread.
 * close_request is where a request ends: whichever of the user's answer, the delay's timeout or
 * shell exit calls it first takes the queued continuations. Later callers find nothing open or a
 * stale id. Window and tray work goes through functions that make_shell_screen_consent posts to
 * the UI thread.
 */
#include "screen_grant/screen_consent.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "commands/command_bodies.hpp"
#include "core/shell_guard.hpp"
#include "json/value.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"
#include "tray/tray.hpp"
#include "util/log.hpp"
#include "util/thread.hpp"

namespace zuli {
namespace {

constexpr std::string_view kConsentTarget = "zuli_desktop_lib::screen_grant";
constexpr std::string_view kConsentWindow = "consent";

// Closes the open request (when `request_id` is given, only that one) and
// takes its continuations. None when there was nothing to close.
std::optional<std::vector<ConsentContinuation>> close_request(
    ScreenConsent& consent, std::optional<std::uint64_t> request_id) {
  std::lock_guard guard(consent.lock);
  if (!consent.open) return std::nullopt;
  // A delay thread whose request was already answered carries an older id and stops here.
  if (request_id && *request_id != consent.request_id) return std::nullopt;
  consent.open = false;
  // Leaves waiting empty for the next request.
  return std::exchange(consent.waiting, {});
}

bool same_rect(const Display& display, const ScreenRect& rect) {
  const PhysicalRect& b = display.bounds;
  // Exact comparison: the slide screen must equal a display's bounds, not merely overlap them.
  return double(b.position.x) == rect.x && double(b.position.y) == rect.y &&
         double(b.size.width) == rect.width && double(b.size.height) == rect.height;
}

// One coordinate of a window of `window` pixels centred in a display side.
std::int32_t centred(std::int32_t start, std::uint32_t side, std::uint32_t window) {
  // 64-bit arithmetic keeps the sum in range. For example, start 100, side 1920 and window 400
  // give 860, and a window wider than the display starts left of it.
  const std::int64_t at = std::int64_t{start} + (std::int64_t{side} - std::int64_t{window}) / 2;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      at, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

class ShellScreenConsentCommands final : public ScreenConsentCommands {
 public:
  CommandResult screen_consent_answer(Shell& app, bool allow) override {
    auto consent = app.state<ScreenConsent>();
    if (!consent) return std::unexpected(state_not_managed("consent", "screen_consent_answer"));
    // With no request id, the user's answer closes whichever request is open.
    grant_screen_view(*consent, std::nullopt, allow);
    return json::Value(nullptr);
  }
};

}  // namespace

ThreadStart unnamed_thread_start() {
  return [](std::function<void()> body) -> std::expected<void, std::string> {
    auto started = spawn_thread(ThreadOptions{}, std::move(body));
    if (!started) return std::unexpected(started.error().text);
    // Detached, so nothing joins the thread; the body keeps whatever it captured.
    started->detach();
    return {};
  };
}

void wait_for_screen_consent(const std::shared_ptr<ScreenConsent>& consent,
                             ConsentContinuation continuation,
                             std::optional<ScreenRect> slide_screen) {
  std::uint64_t request_id = 0;
  {
    std::unique_lock guard(consent->lock);
    if (consent->waiting.size() >= kMaxConsentWaiting) {
      // Only the user's answer ends the wait: a phone that keeps asking is
      // answered now instead of being remembered.
      guard.unlock();
      log::info(kConsentTarget, "screen view: {} asks already wait", kMaxConsentWaiting);
      continuation(ConsentOutcome::unavailable);
      return;
    }
    consent->waiting.push_back(std::move(continuation));
    // The ask waits for the request already open.
    if (consent->open) return;
    consent->open = true;
    // Pre-increment makes every id nonzero and distinct from those held by earlier requests' delay
    // threads.
    request_id = ++consent->request_id;
  }
  consent->show_consent_window(slide_screen);
  auto started =
      consent->start_delay([consent, request_id] { screen_grant_delay(consent, request_id); });
  if (started) return;
  // Without its wait the request could stay open for ever: it ends here,
  // without saving anything, and the asks that waited fail.
  log::warn(kConsentTarget, "screen view: no delay thread ({})", started.error());
  // Closes only this request. If the user answered in the meantime, close_request returns none and
  // nothing runs twice.
  auto taken = close_request(*consent, request_id);
  if (!taken) return;
  consent->hide_consent_window();
  for (auto& waiting : *taken) waiting(ConsentOutcome::unavailable);
}

void grant_screen_view(ScreenConsent& consent, std::optional<std::uint64_t> request_id,
                       bool allowed) {
  // Closing first makes the user's answer and the delay's refusal exclusive: only the caller that
  // closes the request saves, sets the tray and runs the continuations.
  auto taken = close_request(consent, request_id);
  if (!taken) return;
  // A failed save is only logged; the tray, the window and the waiting asks still get the answer.
  if (consent.settings_file) {
    if (auto saved = save_setting(*consent.settings_file, "screen_view", json::Value(allowed));
        !saved)
      log::warn(kConsentTarget, "screen view: save_failed ({})", saved.error().text);
  }
  consent.set_screen_view_check(allowed);
  consent.hide_consent_window();
  log::info(kConsentTarget, "event=screen_consent allowed={} waiting={}", allowed, taken->size());
  const ConsentOutcome outcome = allowed ? ConsentOutcome::allowed : ConsentOutcome::refused;
  for (auto& waiting : *taken) waiting(outcome);
}

void screen_grant_delay(const std::shared_ptr<ScreenConsent>& consent, std::uint64_t request_id) {
  // Sleeps the full wait even after an early answer; the id check in grant_screen_view then turns
  // the wake-up into nothing.
  consent->clock->sleep_for(consent->wait);
  grant_screen_view(*consent, request_id, false);
}

void show_consent_window(Shell& shell, std::optional<ScreenRect> slide_screen) {
  if (!shell.window_exists(kConsentWindow)) {
    log::warn(kConsentTarget, "screen view: no consent window");
    return;
  }
  const auto displays = shell.displays();
  const Display* target = nullptr;
  // With one display, or no display list, there is no target and the shell centres the window.
  if (displays && displays->size() > 1) {
    if (!slide_screen) {
      target = &displays->front();
    } else {
      auto found = std::ranges::find_if(
          *displays, [&](const Display& d) { return same_rect(d, *slide_screen); });
      if (found != displays->end()) target = &*found;
    }
  }
  // Without the window's outer size no position can be computed, so the shell centres it then too.
  const auto outer = shell.window_outer_size(kConsentWindow);
  if (target != nullptr && outer) {
    const PhysicalRect& b = target->bounds;
    (void)shell.set_window_position(
        kConsentWindow, PhysicalPosition{centred(b.position.x, b.size.width, outer->width),
                                         centred(b.position.y, b.size.height, outer->height)});
  } else {
    (void)shell.center_window(kConsentWindow);
  }
  (void)shell.show_window(kConsentWindow);
  (void)shell.focus_window(kConsentWindow);
}

void hide_consent_window(Shell& shell) {
  if (shell.window_exists(kConsentWindow)) (void)shell.hide_window(kConsentWindow);
}

void end_screen_consent_at_exit(ScreenConsent& consent) {
  auto taken = close_request(consent, std::nullopt);
  if (!taken) return;
  log::info(kConsentTarget, "event=screen_consent outcome=exit waiting={}", taken->size());
  for (auto& waiting : *taken) waiting(ConsentOutcome::unavailable);
}

std::shared_ptr<ScreenConsent> make_shell_screen_consent(Shell& shell) {
  auto consent = std::make_shared<ScreenConsent>();
  consent->settings_file = settings_path(shell);
  auto guard = shell_guard(shell);
  consent->show_consent_window = [guard](std::optional<ScreenRect> slide_screen) {
    guard->post([slide_screen](Shell& s) { show_consent_window(s, slide_screen); });
  };
  consent->hide_consent_window = [guard] { guard->post([](Shell& s) { hide_consent_window(s); }); };
  consent->set_screen_view_check = [guard](bool checked) {
    guard->post([checked](Shell& s) { set_screen_view_check(s, checked); });
  };
  // A weak pointer, so the guard's close hook does not keep the consent alive.
  guard->on_close([weak = std::weak_ptr<ScreenConsent>(consent)] {
    if (auto open = weak.lock()) end_screen_consent_at_exit(*open);
  });
  return consent;
}

std::shared_ptr<ScreenConsentCommands> make_screen_consent_commands() {
  return std::make_shared<ShellScreenConsentCommands>();
}

}  // namespace zuli
