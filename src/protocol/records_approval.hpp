// Capabilities, phone approval and remote-access state: "caps", "desktop_caps", "phone_identity",
// "phone_present", "phone_approve", "phone_approved", "away_state". Placeholders until their fields
// are described: each kind is refused on reading and cannot be written. To describe one, replace
// its line with the record and its ZULI_RECORD line (see README.md).
#pragma once

#include "protocol/record.hpp"

namespace zuli::protocol {

struct Caps : Placeholder {};
struct DesktopCaps : Placeholder {};
struct PhoneIdentity : Placeholder {};
struct PhonePresent : Placeholder {};
struct PhoneApprove : Placeholder {};
struct PhoneApproved : Placeholder {};
struct AwayState : Placeholder {};

}  // namespace zuli::protocol
