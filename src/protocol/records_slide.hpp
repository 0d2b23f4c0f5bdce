// Slide-show control and slide pictures: "slide_key", "slide_result", "slide_picture_ask",
// "slide_picture", "slide_screen_next", "slide_screens", "show_key", "show_result".
#pragma once

#include "protocol/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zuli::protocol {

enum class SlideAction : std::uint8_t { Next, Back, First, Last, GoTo };
ZULI_ENUM_WORDS(SlideAction, "next", "back", "first", "last", "go_to")

enum class SlideReason : std::uint8_t { NotAllowed, DesktopOffline, Failed };
ZULI_ENUM_WORDS(SlideReason, "not_allowed", "desktop_offline", "failed")

enum class SlidePictureReason : std::uint8_t {
  NotAllowed,
  NoPermission,
  NoLayer,
  Failed,
  DesktopOffline,
};
ZULI_ENUM_WORDS(SlidePictureReason, "not_allowed", "no_permission", "no_layer", "failed",
                "desktop_offline")

enum class ShowAction : std::uint8_t { Start, Stop };
ZULI_ENUM_WORDS(ShowAction, "start", "stop")

enum class ShowReason : std::uint8_t { NotAllowed, Failed, UnsupportedApp, DesktopOffline };
ZULI_ENUM_WORDS(ShowReason, "not_allowed", "failed", "unsupported_app", "desktop_offline")

// One slide step. `slide` (counted from 1) matters only to "go_to"; on the
// wire it is a 16-bit number.
struct SlideKey {
  SlideAction action = SlideAction::Next;
  std::optional<std::uint16_t> slide;
  std::uint32_t seq = 0;
  bool operator==(const SlideKey&) const = default;
};
ZULI_RECORD(SlideKey, action, slide, seq)

struct SlideResult {
  std::uint32_t seq = 0;
  bool ok = false;
  std::optional<SlideReason> reason;
  bool operator==(const SlideResult&) const = default;
};
ZULI_RECORD(SlideResult, seq, ok, reason)

struct SlidePictureAsk {
  std::uint32_t seq = 0;
  bool operator==(const SlidePictureAsk&) const = default;
};
ZULI_RECORD(SlidePictureAsk, seq)

// A picture of the slide screen: `width`, `height` and `jpeg` (standard
// base64 of one JPEG file) when `ok`, `reason` otherwise. Reading ties no
// members together.
struct SlidePicture {
  std::uint32_t seq = 0;
  bool ok = false;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> jpeg;
  std::optional<SlidePictureReason> reason;
  bool operator==(const SlidePicture&) const = default;
};
ZULI_RECORD(SlidePicture, seq, ok, width, height, jpeg, reason)

// Move the slide drawing overlay to the next screen; no members at all.
struct SlideScreenNext {
  bool operator==(const SlideScreenNext&) const = default;
};
ZULI_RECORD(SlideScreenNext)

// The number of screens and the one the overlay now covers (from 0).
struct SlideScreens {
  std::uint32_t count = 0;
  std::uint32_t current = 0;
  bool operator==(const SlideScreens&) const = default;
};
ZULI_RECORD(SlideScreens, count, current)

struct ShowKey {
  ShowAction action = ShowAction::Start;
  std::uint32_t seq = 0;
  bool operator==(const ShowKey&) const = default;
};
ZULI_RECORD(ShowKey, action, seq)

struct ShowResult {
  std::uint32_t seq = 0;
  bool ok = false;
  std::optional<ShowReason> reason;
  bool operator==(const ShowResult&) const = default;
};
ZULI_RECORD(ShowResult, seq, ok, reason)

}  // namespace zuli::protocol
