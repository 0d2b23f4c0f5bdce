// The phone-message dispatcher: what the desktop does with the phone's
// dictation, insertion, pointer, key, slide-key, ink and presenter messages.
// Runs on the core loop's task, one message at a time. Dictation messages keep
// the current-utterance record up to date and go on to the dictation
// controller (the window `controller`); pointer and key messages act through
// the platform when the phone may control the computer; slide keys are pressed
// here or, on a platform that delivers them itself, on the "slide-steps" thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "commands/core_hooks.hpp"
#include "platform/platform.hpp"
#include "protocol/message.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"

namespace zuli {

struct Core;
class MessageSink;

// How long a slide key may wait before it is refused as late.
inline constexpr std::chrono::milliseconds kSlideKeyDeadline{2500};
inline constexpr std::int32_t kPointerMoveLimit = 4000;
inline constexpr std::int32_t kPointerScrollLimit = 100;

// A slide key for the "slide-steps" thread (platforms that deliver slide keys
// themselves).
struct SlideJob {
  protocol::SlideKey key;
  InputAction action;
  Clock::Mono deadline{};
};

// What each message is handled with. The worker of the "slide-steps" thread
// holds a copy without slide_jobs.
struct DispatchContext {
  std::shared_ptr<MessageSink> sink;
  std::shared_ptr<Core> core;
  std::shared_ptr<PresenterHooks> presenter;
  Sender<SlideJob> slide_jobs;
  std::shared_ptr<const Clock> clock = system_clock();
};

// Acts on one received message (the kinds the core loop does not keep for
// itself); every other kind is dropped.
void handle_phone_message(DispatchContext& ctx, protocol::Message message);

// The phone may press keys and move the pointer: mouse control is on, or a
// remote view lends pointer control.
bool remote_allowed(const Core& core);

// The input action of a slide key: next, back, first, last, or go to slide N
// for 1 <= N <= 9999; none for a go_to without such a number.
std::optional<InputAction> slide_input_action(const protocol::SlideKey& key);

// "Next", "Back", "First", "Last", "GoTo".
std::string_view slide_action_name(protocol::SlideAction action);
// "Enter", "Back", "Forward", "Copy", "Paste".
std::string_view press_key_name(protocol::PressKey key);

// What a platform that delivers slide keys itself made of one.
enum class PlatformSlideOutcome : std::uint8_t { not_handled = 0, pressed = 1, failed = 2 };

// Presses one allowed slide key (unless the platform did) and answers
// slide_result: refused while still typing or after the deadline.
void press_slide_key(const DispatchContext& ctx, const protocol::SlideKey& key,
                     const InputAction& action, PlatformSlideOutcome platform_outcome,
                     std::uint8_t via, Clock::Mono deadline);

// A queued slide key: the platform delivers it, or leaves it to press_slide_key.
void direct_slide_key_job(const DispatchContext& ctx, const SlideJob& job);

// The body of the "slide-steps" thread: runs the jobs in order until every
// sender is gone.
void slide_steps_worker(Receiver<SlideJob> jobs, DispatchContext ctx);

}  // namespace zuli
