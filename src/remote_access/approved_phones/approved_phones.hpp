// The phones the user approved for remote access, kept as one compact JSON
// array in the credential entry "away_phones_v1":
//   [{"phone_id":"...","phone_pub":"<43 chars base64url>","name":"...","approved_at":N},...]
// in the order of approval, newest last, each phone id at most once. Changes
// are made under Core's phones_lock; readers go without it and are answered
// from the credential store's per-process cache.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote_access/crypto/secret.hpp"

namespace zuli {

class SecretStore;  // credentials/credentials.hpp

struct ApprovedPhone {
  std::string phone_id;                      // 22 characters, as checked at approval
  std::array<std::uint8_t, 32> phone_pub{};  // the phone's X25519 public key
  std::string name;                          // 1 to 40 characters, as the phone sent it
  std::int64_t approved_at = 0;              // Unix seconds
  bool operator==(const ApprovedPhone&) const = default;
};

using ApprovedPhones = std::vector<ApprovedPhone>;

// The stored text of a list.
std::string approved_phones_text(const ApprovedPhones& phones);
// Parses a stored text; the error says what is wrong (it is only logged as corrupt).
std::expected<ApprovedPhones, std::string> parse_approved_phones(std::string_view text);

// The list; the store's error when it cannot be read. No entry or an empty
// text is the empty list; a corrupt text is logged
// ("event=away_phones_unreadable reason=corrupt") and read as the empty list,
// leaving the stored text as it is.
std::expected<ApprovedPhones, std::string> load_approved_phones(SecretStore& store);
// load_approved_phones with a store error logged
// ("event=away_phones_unreadable reason=store") and read as the empty list.
ApprovedPhones phones_or_empty(SecretStore& store);
// Writes the whole list; the store's error when it refuses.
std::expected<void, std::string> save_approved_phones(SecretStore& store,
                                                      const ApprovedPhones& phones);
// Under phones_lock: drops every entry with the same phone id and appends the
// phone at the end.
std::expected<void, std::string> store_approved_phone(SecretStore& store, std::mutex& phones_lock,
                                                      const ApprovedPhone& phone);

// Under phones_lock: drops every entry with this phone id and, when one was
// dropped, writes the rest. An id that is not listed changes nothing. The
// store's error when it cannot be read or written.
std::expected<void, std::string> remove_approved_phone(SecretStore& store, std::mutex& phones_lock,
                                                       std::string_view phone_id);

// An approved phone's name with the pair key derived for it.
struct PairKeyFound {
  std::string name;
  SecretKey pair_key;
};

// The first approved phone with this id and its pair key from the desktop
// secret in mac_key ("away_mac_key_v1"). nullopt when the phone is not listed,
// the secret cannot be read (nothing is logged for that), the phone key is of
// small order, or the library fails.
std::optional<PairKeyFound> derive_pair_key(SecretStore& phones, SecretStore& mac_key,
                                            std::string_view phone_id);

}  // namespace zuli
