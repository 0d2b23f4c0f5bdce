// Phone approval: the one-time approval code, the checks of phone_approve and
// their answer, and the bodies of the window commands away_phones_list and
// away_notice_ok.
//
// Lock order: the approval code's lock before phones_lock.
//
// Nothing in the program opens an approval code: pairing never offers remote
// access, so every phone_approve is answered "expired". open_approval_code is
// what pairing would call when it does; tests call it directly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/guarded.hpp"
#include "json/value.hpp"
#include "protocol/records_approval.hpp"
#include "remote_access/access/approval_code.hpp"
#include "remote_access/crypto/random.hpp"
#include "remote_access/crypto/secret.hpp"

namespace zuli {

struct Core;
class SecretStore;  // credentials/credentials.hpp

// How long an opened code is accepted, in seconds.
inline constexpr std::int64_t kApprovalCodeLifetimeS = 300;

struct OpenedApprovalCode {
  SecretKey code;  // for the QR text, base64url
  std::int64_t expires_at = 0;
};

// Draws a fresh code valid until now + 300 s (300 when now is before 1970) and
// opens it. A failing random source leaves the code closed and answers nullopt.
std::optional<OpenedApprovalCode> open_approval_code(Guarded<ApprovalCode>& slot,
                                                     std::int64_t now_s,
                                                     RandomSource& random = system_random());

// Closes the code (and wipes it): no approval until a new one is opened.
void close_approval_code(Guarded<ApprovalCode>& slot);

// The checks of one phone_approve, in order, under the code's lock; the first
// that fails decides the answer: "expired", "used", then "failed" for the
// request id, the name, the key, the desktop id and the phone id, "bad_mac",
// and "failed" when the phone cannot be stored (the code then stays open).
// On success the phone is stored and the code is used. Logs one line.
protocol::PhoneApproved approve_phone(Guarded<ApprovalCode>& slot, SecretStore* phone_store,
                                      std::mutex& phones_lock, std::string_view device_id,
                                      const protocol::PhoneApprove& request, std::int64_t now_s);
// The same over Core's approval_code, phone_store and phones_lock.
protocol::PhoneApproved approve_phone(Core& core, std::string_view device_id,
                                      const protocol::PhoneApprove& request, std::int64_t now_s);

// Window command away_phones_list: [{"phone_id","name","approved_at"}...] in
// store order; [] when the store cannot be read or is corrupt. Takes no lock.
json::Value away_phones_list(SecretStore* phone_store);

// Window command away_notice_ok: hides the notice, saves "away_notice_shown"
// true in the settings file (a failure is logged), answers null.
json::Value away_notice_ok(const std::optional<std::filesystem::path>& settings,
                           const std::function<void()>& hide_away_notice);

}  // namespace zuli
