// The current utterance: the one the phone announced last (or that a typing
// command made current), the application it was started in, and whether it is
// still being dictated or typed. One record per process, in Core::utterance,
// read and written only under that lock; the lock is never held across a call
// into the platform or the windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/focus_target.hpp"
#include "util/clock.hpp"

namespace zuli {

// While an utterance is pending, this long after its last activity the desktop
// still counts as typing.
inline constexpr std::chrono::seconds kStillTypingWindow{10};

struct CurrentUtterance {
  std::optional<std::string> utt_id;
  // The application in front when the utterance started; none when the focus
  // probe found nothing.
  std::optional<FocusTarget> target;
  Clock::Mono last_activity{};
  bool typed = false;    // text went in for this utterance
  bool pending = false;  // the utterance has not ended yet
  // The target of the last utterance whose text went in by typing.
  std::optional<FocusTarget> last_typing;
  std::uint64_t typing_count = 0;  // typing runs under way
};

// Makes utt_id current and pending with this target. The typed mark survives
// only when the same utterance is remembered again.
void remember_utterance(CurrentUtterance& record, std::string utt_id,
                        std::optional<FocusTarget> target, Clock::Mono now);

// The utterance is being inserted: when it is the current one, it is no longer
// pending, and a typed one's target becomes the last typing's.
void take_utterance_for_insert(CurrentUtterance& record, std::string_view utt_id);

// Whether utt_id names the remembered utterance.
bool is_current_utterance(const CurrentUtterance& record, std::string_view utt_id);

// A typing run is under way, or the current utterance is pending and its last
// activity is under 10 s old (a clock that went backwards counts as under).
bool still_typing(const CurrentUtterance& record, Clock::Mono now);

// Sign-out: no utterance, no target, no last typing.
void forget_utterance(CurrentUtterance& record);

}  // namespace zuli
