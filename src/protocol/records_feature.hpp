// Features, diagnostics and relay errors: "features", "diagnostics", "set_diagnostics",
// "diag_events", "diag_events_saved", "error".
#pragma once

#include "protocol/enum_read.hpp"
#include "protocol/record.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuli::protocol {

// Where the phone's diagnostics switch was flipped.
enum class DiagVia : std::uint8_t { Notice, Settings };
ZULI_ENUM_WORDS(DiagVia, "notice", "settings")

// What went wrong on the relay's side.
enum class ErrorCode : std::uint8_t {
  Unauthorized,
  NotInvited,
  DeviceRevoked,
  AsrUnavailable,
  BadMessage,
};
ZULI_ENUM_WORDS(ErrorCode, "unauthorized", "not_invited", "device_revoked", "asr_unavailable",
                "bad_message")

// The relay's feature offer; every member is optional, an absent
// `remote_access` counts as not offered.
struct Features {
  std::optional<bool> tv_remote;
  std::optional<bool> command_intent;
  std::optional<bool> remote_access;
  bool operator==(const Features&) const = default;
};
ZULI_RECORD(Features, tv_remote, command_intent, remote_access)

// The user's diagnostics consent as the phone holds it.
struct Diagnostics {
  bool on = false;
  bool default_ = false;
  bool asked = false;
  bool operator==(const Diagnostics&) const = default;
};
ZULI_RECORD(Diagnostics, on, default_, asked)

struct SetDiagnostics {
  bool on = false;
  DiagVia via = DiagVia::Notice;
  bool operator==(const SetDiagnostics&) const = default;
};
ZULI_RECORD(SetDiagnostics, on, via)

// One upload of queued diagnostics events; each event is any JSON value, kept
// exactly as it came.
struct DiagEvents {
  std::string install;
  std::uint64_t dropped = 0;
  std::vector<json::Value> events;
  bool operator==(const DiagEvents&) const = default;
};
ZULI_RECORD(DiagEvents, install, dropped, events)

// The relay has stored every event up to and including `upto`.
struct DiagEventsSaved {
  std::string install;
  std::uint64_t upto = 0;
  bool operator==(const DiagEventsSaved&) const = default;
};
ZULI_RECORD(DiagEventsSaved, install, upto)

// The record of the kind "error".
struct ErrorMsg {
  ErrorCode code = ErrorCode::BadMessage;
  std::string message;
  bool operator==(const ErrorMsg&) const = default;
};
ZULI_RECORD(ErrorMsg, code, message)

// Member matching of the feature and diagnostics records, the same matching
// the message reader does: the field's position in the record, or the
// unknown-field refusal listing the record's three members. Names are
// compared byte for byte; bytes that are not UTF-8 stand as U+FFFD in the
// refusal.
std::expected<std::size_t, std::string> match_features_key(std::string_view key);
std::expected<std::size_t, std::string> match_diagnostics_key(std::string_view key);
std::expected<std::size_t, std::string> match_diag_events_key(std::string_view key);

// The `via` of "set_diagnostics" on its own: "notice", {"settings": null}, ...
inline std::expected<DiagVia, std::string> read_diag_via(const json::Value& via) {
  return read_enum_value<DiagVia>(via);
}

}  // namespace zuli::protocol
