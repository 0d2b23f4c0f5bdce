// Remote screen pictures and the pointer echo: "away_picture_ask", "away_picture", "away_pointer".
// Positions are fractions 0..1 of one display, counted in the desktop's display order.
#pragma once

#include "protocol/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zuli::protocol {

enum class PictureReason : std::uint8_t {
  NotOpen,
  Locked,
  NoPermission,
  Failed,
  NoDisplay,
  DesktopOffline,
};
ZULI_ENUM_WORDS(PictureReason, "not_open", "locked", "no_permission", "failed", "no_display",
                "desktop_offline")

// The part of a display to picture, as fractions of its width and height.
struct AwayRegion {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool operator==(const AwayRegion&) const = default;
};
ZULI_RECORD(AwayRegion, x, y, w, h)

// A box in pixels that the picture is to fit into; a 0 side means no fit.
struct AwayFit {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const AwayFit&) const = default;
};
ZULI_RECORD(AwayFit, w, h)

// Where the pointer is on the pictured display, each coordinate 0..1.
struct AwayPointerAt {
  double x = 0;
  double y = 0;
  bool operator==(const AwayPointerAt&) const = default;
};
ZULI_RECORD(AwayPointerAt, x, y)

// How long the parts of one answer took, in whole milliseconds.
struct AwayTook {
  std::uint64_t wait = 0;
  std::uint64_t settle = 0;
  std::uint64_t capture = 0;
  std::uint64_t encode = 0;
  bool operator==(const AwayTook&) const = default;
};
ZULI_RECORD(AwayTook, wait, settle, capture, encode)

// The phone asks for one picture of one display. Absent `live` and `full`
// mean false; `have` names an earlier ask whose picture the phone holds.
struct AwayPictureAsk {
  std::uint32_t seq = 0;
  std::string view_id;
  std::uint32_t display = 0;
  std::optional<AwayRegion> region;
  std::optional<AwayFit> fit;
  std::optional<bool> live;
  std::optional<bool> full;
  std::optional<std::uint64_t> have;
  bool operator==(const AwayPictureAsk&) const = default;
};
ZULI_RECORD(AwayPictureAsk, seq, view_id, display, region, fit, live, full, have)

// The answer to one ask: a sealed JPEG, "same", or a refusal with `reason`.
struct AwayPicture {
  std::uint32_t seq = 0;
  std::string view_id;
  bool ok = false;
  std::optional<std::uint32_t> display;
  std::optional<std::uint32_t> displays;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> nonce;
  std::optional<std::string> sealed;
  std::optional<PictureReason> reason;
  std::optional<AwayPointerAt> pointer;
  std::optional<AwayTook> took;
  std::optional<bool> same;
  bool operator==(const AwayPicture&) const = default;
};
ZULI_RECORD(AwayPicture, seq, view_id, ok, display, displays, width, height, nonce, sealed, reason,
            pointer, took, same)

// Where the desktop's pointer is while the phone operates the desktop.
struct AwayPointer {
  std::string view_id;
  std::uint32_t display = 0;
  double x = 0;
  double y = 0;
  bool operator==(const AwayPointer&) const = default;
};
ZULI_RECORD(AwayPointer, view_id, display, x, y)

}  // namespace zuli::protocol
