// Opening and closing a remote view: "away_open", "away_opened", "away_close", "away_closed".
#pragma once

#include "protocol/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zuli::protocol {

// Why a view was not opened.
enum class OpenReason : std::uint8_t {
  SwitchOff,
  NotApproved,
  BadSeal,
  Stale,
  Locked,
  Busy,
  Failed,
  DesktopOffline,
};
ZULI_ENUM_WORDS(OpenReason, "switch_off", "not_approved", "bad_seal", "stale", "locked", "busy",
                "failed", "desktop_offline")

// Why a view ended.
enum class CloseReason : std::uint8_t {
  Closed,
  Stopped,
  Idle,
  SwitchOff,
  Locked,
  Removed,
  Replaced,
  DesktopOffline,
};
ZULI_ENUM_WORDS(CloseReason, "closed", "stopped", "idle", "switch_off", "locked", "removed",
                "replaced", "desktop_offline")

// An approved phone asks for a view. `nonce` and `sealed` are standard base64,
// taken as plain text here and opened by the view opening.
struct AwayOpen {
  std::uint32_t seq = 0;
  std::string phone_id;
  std::string nonce;
  std::string sealed;
  bool operator==(const AwayOpen&) const = default;
};
ZULI_RECORD(AwayOpen, seq, phone_id, nonce, sealed)

// The answer to one "away_open": `view_id` and `displays` when `ok`, `reason`
// otherwise.
struct AwayOpened {
  std::uint32_t seq = 0;
  bool ok = false;
  std::optional<std::string> view_id;
  std::optional<std::uint32_t> displays;
  std::optional<OpenReason> reason;
  bool operator==(const AwayOpened&) const = default;
};
ZULI_RECORD(AwayOpened, seq, ok, view_id, displays, reason)

struct AwayClose {
  std::string view_id;
  bool operator==(const AwayClose&) const = default;
};
ZULI_RECORD(AwayClose, view_id)

struct AwayClosed {
  std::string view_id;
  CloseReason reason = CloseReason::Closed;
  bool operator==(const AwayClosed&) const = default;
};
ZULI_RECORD(AwayClosed, view_id, reason)

}  // namespace zuli::protocol
