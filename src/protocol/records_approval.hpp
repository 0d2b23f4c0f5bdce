// Capabilities, phone approval and remote-access state: "caps", "desktop_caps", "phone_identity",
// "phone_present", "phone_approve", "phone_approved", "away_state".
#pragma once

#include "protocol/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuli::protocol {

enum class Cap : std::uint8_t { Away, AwayScroll, Window };
ZULI_ENUM_WORDS(Cap, "away", "away_scroll", "window")

// Why a phone was not approved.
enum class ApproveReason : std::uint8_t { Expired, BadMac, Used, Failed, DesktopOffline };
ZULI_ENUM_WORDS(ApproveReason, "expired", "bad_mac", "used", "failed", "desktop_offline")

enum class PowerSource : std::uint8_t { Ac, Battery };
ZULI_ENUM_WORDS(PowerSource, "ac", "battery")

// The capabilities the sender offers; the desktop sends an empty list.
struct Caps {
  std::vector<Cap> caps;
  bool operator==(const Caps&) const = default;
};
ZULI_RECORD(Caps, caps)

struct DesktopCaps {
  std::string desktop_id;
  std::vector<Cap> caps;
  bool operator==(const DesktopCaps&) const = default;
};
ZULI_RECORD(DesktopCaps, desktop_id, caps)

struct PhoneIdentity {
  std::string phone_id;
  std::string phone_name;
  bool operator==(const PhoneIdentity&) const = default;
};
ZULI_RECORD(PhoneIdentity, phone_id, phone_name)

// The phone now present on the relay link.
struct PhonePresent {
  std::string phone_id;
  std::string phone_name;
  bool operator==(const PhonePresent&) const = default;
};
ZULI_RECORD(PhonePresent, phone_id, phone_name)

// A phone asks to be approved for remote access. The texts are taken as they
// come; their forms are checked by the approval itself.
struct PhoneApprove {
  std::string request_id;
  std::string desktop_id;
  std::string phone_id;
  std::string phone_pub;
  std::string phone_name;
  std::string mac;
  bool operator==(const PhoneApprove&) const = default;
};
ZULI_RECORD(PhoneApprove, request_id, desktop_id, phone_id, phone_pub, phone_name, mac)

// The answer to one "phone_approve"; `reason` when `ok` is false.
struct PhoneApproved {
  std::string request_id;
  bool ok = false;
  std::optional<ApproveReason> reason;
  bool operator==(const PhoneApproved&) const = default;
};
ZULI_RECORD(PhoneApproved, request_id, ok, reason)

// Whether remote access is available, as the desktop publishes it.
struct AwayState {
  bool on = false;
  PowerSource power = PowerSource::Ac;
  bool locked = false;
  bool screen_permission = false;
  bool operator==(const AwayState&) const = default;
};
ZULI_RECORD(AwayState, on, power, locked, screen_permission)

}  // namespace zuli::protocol
