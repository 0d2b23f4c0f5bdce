/*
 * Updates and queries the CurrentUtterance record: an utterance becomes current and pending when
 * remembered, stops pending when taken for insert, and counts as typing for a while after its last
 * activity.
 */
#include "utterance/current_utterance.hpp"

#include <utility>

namespace zuli {

void remember_utterance(CurrentUtterance& record, std::string utt_id,
                        std::optional<FocusTarget> target, Clock::Mono now) {
  // Read before utt_id is overwritten: remembering "a" twice keeps typed, while remembering "b"
  // after "a" clears it.
  const bool typed = record.typed && is_current_utterance(record, utt_id);
  record.utt_id = std::move(utt_id);
  record.target = std::move(target);
  record.last_activity = now;
  record.typed = typed;
  record.pending = true;
}

void take_utterance_for_insert(CurrentUtterance& record, std::string_view utt_id) {
  if (!is_current_utterance(record, utt_id)) return;
  record.pending = false;
  if (record.typed && record.target) record.last_typing = record.target;
}

bool is_current_utterance(const CurrentUtterance& record, std::string_view utt_id) {
  return record.utt_id && *record.utt_id == utt_id;
}

bool still_typing(const CurrentUtterance& record, Clock::Mono now) {
  if (record.typing_count > 0) return true;
  if (!record.utt_id || !record.pending) return false;
  if (now < record.last_activity) return true;
  return now - record.last_activity < kStillTypingWindow;
}

void forget_utterance(CurrentUtterance& record) {
  record.utt_id.reset();
  record.target.reset();
  // typed, pending and typing_count stay as they are; with utt_id gone, still_typing answers false
  // unless typing_count is above zero.
  record.last_typing.reset();
}

}  // namespace zuli
