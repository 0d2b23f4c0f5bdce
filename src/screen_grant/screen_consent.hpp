// ScreenConsent: the user's agreement to show the slide screen to the phone.
// The agreement is saved as "screen_view" in "settings.json"; while it was
// never given or refused, the first slide-picture ask opens a consent request:
// the window `consent` is shown and a delay thread waits 30 s. The first of the
// user's answer (the window command screen_consent_answer) and the end of that
// wait closes the request: the answer (silence counts as a refusal) is saved,
// the tray's "screen-view" check follows it, the window hides, and every
// continuation that waited for the answer runs with it, in arrival order.
//
// One ScreenConsent lives for the program (managed state). Its lock guards
// only `waiting`, `request_id` and `open`; it is never held while a window is
// operated, the file is written or a continuation runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "presenter/presenter_state.hpp"
#include "util/clock.hpp"

namespace zuli {

class Shell;
class ScreenConsentCommands;

// How a waiting ask learns the end of its consent request: the user allowed,
// refused (or let the wait run out), or the request could not be kept open.
enum class ConsentOutcome { allowed, refused, unavailable };
using ConsentContinuation = std::function<void(ConsentOutcome)>;

// Starts a body on a thread of its own; the error text when it cannot.
using ThreadStart = std::function<std::expected<void, std::string>(std::function<void()> body)>;
// A detached thread without a name.
ThreadStart unnamed_thread_start();

inline constexpr std::chrono::nanoseconds kScreenConsentWait = std::chrono::seconds(30);
// At most this many asks wait for one answer; a further one ends at once with
// `unavailable`.
inline constexpr std::size_t kMaxConsentWaiting = 8;

struct ScreenConsent {
  // "settings.json"; none when the shell cannot tell the config directory.
  std::optional<std::filesystem::path> settings_file;
  std::chrono::nanoseconds wait = kScreenConsentWait;
  // May be called from any thread; each moves its work to the UI thread.
  std::function<void(std::optional<ScreenRect>)> show_consent_window = [](auto) {};
  std::function<void()> hide_consent_window = [] {};
  std::function<void(bool checked)> set_screen_view_check = [](bool) {};
  // The delay threads sleep on this clock.
  std::shared_ptr<const Clock> clock = system_clock();
  ThreadStart start_delay = unnamed_thread_start();

  std::mutex lock;
  std::vector<ConsentContinuation> waiting;
  std::uint64_t request_id = 0;
  bool open = false;
};

// Adds `continuation` to the asks that wait for the answer; when
// kMaxConsentWaiting asks wait already, runs it at once with `unavailable`
// instead. When no request
// is open this opens one: the window is shown (centred on `slide_screen` when
// it is one of the displays) and a delay thread starts. When that thread
// cannot start, the request closes at once: the window hides, nothing is saved
// and every waiting continuation runs with `unavailable`.
void wait_for_screen_consent(const std::shared_ptr<ScreenConsent>& consent,
                             ConsentContinuation continuation,
                             std::optional<ScreenRect> slide_screen);

// Answers the open request. With a request id, only when it is still the
// open one (a delay thread); without, whichever is open (the user). Nothing
// happens when no request is open.
void grant_screen_view(ScreenConsent& consent, std::optional<std::uint64_t> request_id,
                       bool allowed);

// The body of a delay thread: sleeps `wait` on the consent's clock, then
// answers its own request as refused.
void screen_grant_delay(const std::shared_ptr<ScreenConsent>& consent, std::uint64_t request_id);

// Exit: closes the open request without saving anything and runs every
// waiting continuation with `unavailable`; a delay thread still sleeping then
// finds nothing to answer. Nothing happens when no request is open.
void end_screen_consent_at_exit(ScreenConsent& consent);

// The consent over the shell: its settings file, the window `consent` and the
// tray's "screen-view" check. A delay thread may answer after exit began, so
// the operations reach the shell through its guard (core/shell_guard.hpp) and
// are dropped once it closed; its closing ends the open request
// (end_screen_consent_at_exit).
std::shared_ptr<ScreenConsent> make_shell_screen_consent(Shell& shell);

// UI thread: shows the window `consent`, centred on the display equal to the
// slide screen when there are several (else the shell centres it), and gives
// it the keyboard focus.
void show_consent_window(Shell& shell, std::optional<ScreenRect> slide_screen);
// UI thread: hides the window `consent` when it exists.
void hide_consent_window(Shell& shell);

// The body of the window command screen_consent_answer: the user's answer to
// the ScreenConsent registered with the shell.
std::shared_ptr<ScreenConsentCommands> make_screen_consent_commands();

}  // namespace zuli
