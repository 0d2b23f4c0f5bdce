/*
 * Guards a one-time approval code and turns a phone's approval request into a stored approved
 * phone. open_approval_code fills the shared code slot with random bytes and an expiry, and
 * close_approval_code wipes it. approve_phone runs check_and_store under the slot's lock, and that
 * reaches store_approved_phone, which takes phones_lock inside it, so the slot lock is taken
 * first. A successful check marks the code Used and wipes its bytes, so one opened code admits at
 * most one phone. The file also holds the bodies of two window commands: listing the stored phones
 * and acknowledging the away notice.
 */
#include "remote_access/approve/away_approve.hpp"

#include <algorithm>

#include "core/core.hpp"
#include "credentials/credentials.hpp"
#include "remote_access/approved_phones/approved_phones.hpp"
#include "remote_access/crypto/away_keys.hpp"
#include "remote_access/crypto/encoding.hpp"
#include "settings/settings.hpp"
#include "util/log.hpp"

namespace zuli {
namespace {

constexpr std::string_view kTarget = "zuli_desktop_lib::remote_access::approve";

using protocol::ApproveReason;

// Accepts upper- and lower-case hex digits, so a request id in either case passes.
bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// 36 characters: "-" at 8, 13, 18 and 23, a hexadecimal digit elsewhere.
bool is_request_id(std::string_view id) {
  // The length test comes first, so the indexes 8, 13, 18 and 23 used in the loop always exist.
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : !is_hex(id[i])) return false;
  }
  return true;
}

// Unicode scalar values of well-formed UTF-8 (the reader gives nothing else).
std::size_t scalar_count(std::string_view text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so each scalar is counted
  // once, by its lead byte. For example, "é" (0xC3 0xA9) counts 1 and "ab" counts 2.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The verdict of check_and_store, together with whether the phone id matched the key.
// approve_phone still needs the match after the slot lock is released.
struct Checked {
  std::optional<ApproveReason> reason;  // none: approved
  bool id_matches_key = false;          // for the log line
};

// Expects the caller to hold the code slot's lock, since it reads and changes code directly. The
// key is decoded before any refusal, so id_matches_key is set even for an expired or used code.
Checked check_and_store(ApprovalCode& code, SecretStore* phone_store, std::mutex& phones_lock,
                        std::string_view device_id, const protocol::PhoneApprove& request,
                        std::int64_t now_s) {
  Checked result;
  // The phone id is logged only when it is the id of the key it came with.
  std::optional<std::array<std::uint8_t, 32>> key;
  // A phone_pub that fails to decode or is not 32 bytes leaves key empty and id_matches_key false.
  // The refusal for that comes only after the expiry and used checks.
  if (auto decoded = base64url_decode(request.phone_pub); decoded && decoded->size() == 32) {
    key.emplace();
    std::copy(decoded->begin(), decoded->end(), key->begin());
    result.id_matches_key = phone_id_for_key(*key) == request.phone_id;
  }
  // Returns a copy of result with the reason set, keeping id_matches_key as computed above.
  auto refuse = [&](ApproveReason reason) {
    result.reason = reason;
    return result;
  };
  // A Closed code, or one past expires_at, is answered expired before its state is compared with
  // Used. An expires_at equal to now_s is still accepted.
  if (code.state == ApprovalCode::State::Closed || code.expires_at < now_s)
    return refuse(ApproveReason::Expired);
  if (code.state == ApprovalCode::State::Used) return refuse(ApproveReason::Used);
  if (!is_request_id(request.request_id)) return refuse(ApproveReason::Failed);
  const std::size_t name_length = scalar_count(request.phone_name);
  // An empty name counts 0 and a 41-scalar name counts 41; both are refused.
  if (name_length < 1 || name_length > 40) return refuse(ApproveReason::Failed);
  if (!key) return refuse(ApproveReason::Failed);
  if (request.desktop_id != device_id) return refuse(ApproveReason::Failed);
  if (!result.id_matches_key) return refuse(ApproveReason::Failed);
  // An undecodable mac becomes an empty vector, which verify_approval_mac refuses by its length
  // test. Such a request is therefore answered bad_mac, not failed.
  const auto mac = base64url_decode(request.mac).value_or(std::vector<std::uint8_t>{});
  // The HMAC key is the 32 code bytes that open_approval_code put in the slot.
  const SecretKey secret{std::span<const std::uint8_t, 32>(code.code)};
  if (!verify_approval_mac(secret, *key, request.phone_name, request.request_id, mac))
    return refuse(ApproveReason::BadMac);
  // The MAC is checked before the store is needed, so a wrong MAC reports bad_mac even when there
  // is no store.
  if (phone_store == nullptr) return refuse(ApproveReason::Failed);
  const ApprovedPhone phone{.phone_id = request.phone_id,
                            .phone_pub = *key,
                            .name = request.phone_name,
                            .approved_at = now_s};
  // A failed write leaves the code open: the phone may ask again.
  if (!store_approved_phone(*phone_store, phones_lock, phone)) return refuse(ApproveReason::Failed);
  // The code is marked Used and wiped only after the phone is stored, so a second request with the
  // same code gets used.
  code.state = ApprovalCode::State::Used;
  wipe_bytes(code.code);
  return result;
}

// Maps the refusal to the word written in the log line; no reason means ok. The return after the
// switch covers a value outside the listed cases.
std::string_view outcome_word(const std::optional<ApproveReason>& reason) {
  if (!reason) return "ok";
  switch (*reason) {
    case ApproveReason::Expired:
      return "expired";
    case ApproveReason::BadMac:
      return "bad_mac";
    case ApproveReason::Used:
      return "used";
    case ApproveReason::Failed:
      return "failed";
    case ApproveReason::DesktopOffline:
      return "desktop_offline";
  }
  return "failed";
}

}  // namespace

std::optional<OpenedApprovalCode> open_approval_code(Guarded<ApprovalCode>& slot,
                                                     std::int64_t now_s, RandomSource& random) {
  OpenedApprovalCode opened;
  // With now_s 1000 the code expires at 1300.
  opened.expires_at = (now_s < 0 ? 0 : now_s) + kApprovalCodeLifetimeS;
  // The lock covers the copy into the slot and the state change, so approve_phone never sees new
  // bytes with an old state or expiry.
  std::lock_guard guard(slot.lock);
  // On a random failure the previous code is also closed and wiped, so no older code stays usable.
  if (!random.fill(opened.code.span())) {
    slot.value.state = ApprovalCode::State::Closed;
    wipe_bytes(slot.value.code);
    log::warn(kTarget, "event=approval_code outcome=no_random");
    return std::nullopt;
  }
  // The slot keeps its own copy of the bytes; the copy in opened is returned to the caller.
  std::copy(opened.code.span().begin(), opened.code.span().end(), slot.value.code.begin());
  slot.value.expires_at = opened.expires_at;
  slot.value.state = ApprovalCode::State::Open;
  log::info(kTarget, "event=approval_code outcome=made expires_at={}", opened.expires_at);
  return opened;
}

void close_approval_code(Guarded<ApprovalCode>& slot) {
  // Takes the same lock as approve_phone, so a close cannot land between its checks.
  std::lock_guard guard(slot.lock);
  slot.value.state = ApprovalCode::State::Closed;
  wipe_bytes(slot.value.code);
}

protocol::PhoneApproved approve_phone(Guarded<ApprovalCode>& slot, SecretStore* phone_store,
                                      std::mutex& phones_lock, std::string_view device_id,
                                      const protocol::PhoneApprove& request, std::int64_t now_s) {
  // Only the verdict leaves the locked block; logging and building the answer happen after the
  // lock is released.
  Checked checked;
  {
    std::lock_guard guard(slot.lock);
    checked = check_and_store(slot.value, phone_store, phones_lock, device_id, request, now_s);
  }
  // The phone id is logged only when it is the id of the key sent with it; otherwise the word
  // invalid is logged.
  log::info(kTarget, "event=phone_approve outcome={} phone_id={}", outcome_word(checked.reason),
            checked.id_matches_key ? std::string_view(request.phone_id) : "invalid");
  // ok is true exactly when no reason was set, and request_id is copied from the request.
  return protocol::PhoneApproved{
      .request_id = request.request_id, .ok = !checked.reason, .reason = checked.reason};
}

protocol::PhoneApproved approve_phone(Core& core, std::string_view device_id,
                                      const protocol::PhoneApprove& request, std::int64_t now_s) {
  return approve_phone(core.approval_code, core.phone_store.get(), core.phones_lock, device_id,
                       request, now_s);
}

// A null store answers an empty array without logging. Otherwise phones_or_empty reads the list,
// so an unreadable list also gives an empty array. phone_pub is left out of each item.
json::Value away_phones_list(SecretStore* phone_store) {
  json::Array items;
  if (phone_store == nullptr) return json::Value(std::move(items));
  for (const auto& phone : phones_or_empty(*phone_store)) {
    items.push_back(json::Value::object({
        {"phone_id", json::Value(phone.phone_id)},
        {"name", json::Value(phone.name)},
        {"approved_at", json::Value(static_cast<long long>(phone.approved_at))},
    }));
  }
  return json::Value(std::move(items));
}

json::Value away_notice_ok(const std::optional<std::filesystem::path>& settings,
                           const std::function<void()>& hide_away_notice) {
  // The notice is hidden before the setting is saved, so a missing settings path or a failed save
  // still hides it. The command answers null in every case.
  if (hide_away_notice) hide_away_notice();
  if (!settings) {
    log::warn(kTarget, "event=away_notice outcome=save_failed kind=no_config_dir");
  } else if (auto saved = save_setting(*settings, "away_notice_shown", json::Value(true)); !saved) {
    log::warn(kTarget, "event=away_notice outcome=save_failed kind={}", saved.error().kind_name());
  }
  return json::Value(nullptr);
}

}  // namespace zuli
