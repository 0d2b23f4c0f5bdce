// Review, insertion and timing: "review", "do_insert", "inserted", "retype", "retyped",
// "timing_mark", "phone_timings".
#pragma once

#include "protocol/record.hpp"

#include <cstdint>

namespace zuli::protocol {

enum class ReviewAction : std::uint8_t { Accept, EditAccept, UseOriginal, Discard };
ZULI_ENUM_WORDS(ReviewAction, "accept", "edit_accept", "use_original", "discard")

enum class InsertReason : std::uint8_t {
  TargetGone,
  TargetElevated,
  DesktopOffline,
  PasteFailed,
  Discarded,
  Superseded,
};
ZULI_ENUM_WORDS(InsertReason, "target_gone", "target_elevated", "desktop_offline", "paste_failed",
                "discarded", "superseded")

enum class RetypeReason : std::uint8_t { TargetGone, NotLast, TooLong, DesktopOffline, Failed };
ZULI_ENUM_WORDS(RetypeReason, "target_gone", "not_last", "too_long", "desktop_offline", "failed")

enum class TimingEvent : std::uint8_t { SegmentShown, CardReady, Inserted };
ZULI_ENUM_WORDS(TimingEvent, "segment_shown", "card_ready", "inserted")

// The desktop's verdict on one utterance.
struct Review {
  std::string utt_id;
  ReviewAction action = ReviewAction::Accept;
  std::optional<std::string> text;
  bool operator==(const Review&) const = default;
};
ZULI_RECORD(Review, utt_id, action, text)

// The phone asks to insert one utterance.
struct DoInsert {
  std::string utt_id;
  std::string text;
  bool operator==(const DoInsert&) const = default;
};
ZULI_RECORD(DoInsert, utt_id, text)

// The outcome of an insertion; `reason` is set exactly when `ok` is false.
struct Inserted {
  std::string utt_id;
  bool ok = false;
  std::optional<InsertReason> reason;
  bool operator==(const Inserted&) const = default;
};
ZULI_RECORD(Inserted, utt_id, ok, reason)

// The phone asks to replace the text last inserted for an utterance.
struct Retype {
  std::string utt_id;
  std::string text;
  bool operator==(const Retype&) const = default;
};
ZULI_RECORD(Retype, utt_id, text)

// The answer to a "retype"; `reason` is set exactly when `ok` is false.
struct Retyped {
  std::string utt_id;
  bool ok = false;
  std::optional<RetypeReason> reason;
  bool operator==(const Retyped&) const = default;
};
ZULI_RECORD(Retyped, utt_id, ok, reason)

// One moment in the life of an utterance on the desktop.
struct TimingMark {
  std::string utt_id;
  TimingEvent event = TimingEvent::SegmentShown;
  bool operator==(const TimingMark&) const = default;
};
ZULI_RECORD(TimingMark, utt_id, event)

// The phone's own measurements of one utterance, in milliseconds.
struct PhoneTimings {
  std::string utt_id;
  std::optional<std::uint64_t> first_frame_ms;
  std::optional<std::uint64_t> first_words_ms;
  std::optional<std::uint64_t> release_ms;
  std::optional<std::uint64_t> end_sent_ms;
  std::optional<std::uint64_t> preview_ms;
  bool operator==(const PhoneTimings&) const = default;
};
ZULI_RECORD(PhoneTimings, utt_id, first_frame_ms, first_words_ms, release_ms, end_sent_ms,
            preview_ms)

}  // namespace zuli::protocol
