// The course of one dictated utterance: "utt_start", "utt_started",
// "utt_end", "utt_cancel", "user_cancel", "live_view", "preview", "status".
#pragma once

#include "protocol/record.hpp"

namespace zuli::protocol {

// Each enumerator's wire word is the word at its position, so enumerators and words must stay in
// the same order: Lang::Zh, at index 3, is written as "zh".
enum class Lang : std::uint8_t { Auto, Ko, En, Zh };
ZULI_ENUM_WORDS(Lang, "auto", "ko", "en", "zh")

enum class Purpose : std::uint8_t { Note, Command };
ZULI_ENUM_WORDS(Purpose, "note", "command")

enum class UttContext : std::uint8_t { Tv, Slides };
ZULI_ENUM_WORDS(UttContext, "tv", "slides")

enum class StatusCode : std::uint8_t { NothingHeard, DesktopOffline, DesktopOnline, Superseded };
// The words map by position here too, so DesktopOnline, at index 2, is "desktop_online". A value
// outside the four gives an empty word from enum_word.
ZULI_ENUM_WORDS(StatusCode, "nothing_heard", "desktop_offline", "desktop_online", "superseded")

struct UttStart {
  std::string utt_id;
  // Both languages start as Auto, so a UttStart built without setting them carries "auto" for
  // each.
  Lang in_lang = Lang::Auto;
  Lang out_lang = Lang::Auto;
  std::string style;
  std::optional<bool> practice;
  std::optional<Purpose> purpose;
  std::optional<UttContext> context;
  bool operator==(const UttStart&) const = default;
};
ZULI_RECORD(UttStart, utt_id, in_lang, out_lang, style, practice, purpose, context)

struct UttStarted {
  std::string utt_id;
  bool operator==(const UttStarted&) const = default;
};
ZULI_RECORD(UttStarted, utt_id)

struct UttEnd {
  std::string utt_id;
  bool operator==(const UttEnd&) const = default;
};
ZULI_RECORD(UttEnd, utt_id)

struct UttCancel {
  std::string utt_id;
  bool operator==(const UttCancel&) const = default;
};
ZULI_RECORD(UttCancel, utt_id)

struct UserCancel {
  std::string utt_id;
  bool operator==(const UserCancel&) const = default;
};
ZULI_RECORD(UserCancel, utt_id)

struct LiveView {
  std::string utt_id;
  // The reader refuses a revision of 0, and a LiveView built with defaults holds 1.
  NonZeroU32 rev;
  std::string frozen;
  std::string window;
  std::string raw_tail;
  std::vector<std::string> flags;
  bool operator==(const LiveView&) const = default;
};
ZULI_RECORD(LiveView, utt_id, rev, frozen, window, raw_tail, flags)

struct Preview {
  std::string utt_id;
  std::string original;
  std::string polished;
  bool polished_ok = false;
  std::vector<std::string> flags;
  bool operator==(const Preview&) const = default;
};
ZULI_RECORD(Preview, utt_id, original, polished, polished_ok, flags)

struct Status {
  StatusCode code = StatusCode::NothingHeard;
  std::optional<std::string> utt_id;
  bool operator==(const Status&) const = default;
};
ZULI_RECORD(Status, code, utt_id)

}  // namespace zuli::protocol
