/*
 * Converts the approved-phone list between its stored JSON text and ApprovedPhone values, and
 * wraps the credential entry that holds that text. Reading runs load_approved_phones, then
 * parse_approved_phones, from_element and from_values; the member helpers each return a message
 * text when a value has the wrong type. store_approved_phone and remove_approved_phone load, edit
 * and save while holding phones_lock, and plain reads take no lock. derive_pair_key combines the
 * list with the desktop secret from a second store to produce one phone's pair key.
 */
#include "remote_access/approved_phones/approved_phones.hpp"

#include <algorithm>
#include <cstdint>

#include "credentials/credentials.hpp"
#include "json/json.hpp"
#include "json/value.hpp"
#include "remote_access/crypto/away_keys.hpp"
#include "remote_access/crypto/encoding.hpp"
#include "util/log.hpp"

namespace zuli {
namespace {

constexpr std::string_view kTarget = "zuli_desktop_lib::remote_access::approved_phones";
// One message covers both a non-string key and a wrong decode or length, so the error does not say
// which it was.
constexpr std::string_view kBadKey = "a phone key is 32 bytes of base64url";

using Parsed = std::expected<ApprovedPhone, std::string>;

std::expected<std::string, std::string> text_member(const json::Value& value,
                                                    std::string_view name) {
  // The member name only shapes the error text, for example "name" is not a string.
  if (!value.is_string()) return std::unexpected(fmt::format("\"{}\" is not a string", name));
  return value.as_string();
}

std::expected<std::array<std::uint8_t, 32>, std::string> key_member(const json::Value& value) {
  if (!value.is_string()) return std::unexpected(std::string(kBadKey));
  const auto bytes = base64url_decode(value.as_string());
  // Valid base64url of any other length, such as 31 bytes, is refused with the same message.
  if (!bytes || bytes->size() != 32) return std::unexpected(std::string(kBadKey));
  std::array<std::uint8_t, 32> key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

std::expected<std::int64_t, std::string> time_member(const json::Value& value) {
  // Accepts an integer held as signed or as unsigned. An unsigned value above INT64_MAX, such as
  // 2^63, is refused.
  if (value.is_i64()) return value.as_i64();
  if (value.is_u64() && value.as_u64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(value.as_u64());
  return std::unexpected(std::string("\"approved_at\" is not a signed 64-bit integer"));
}

// The four values in the order phone_id, phone_pub, name, approved_at.
Parsed from_values(const json::Value& id, const json::Value& pub, const json::Value& name,
                   const json::Value& at) {
  ApprovedPhone phone;
  // Members are checked in the fixed order id, key, name, time, so when several are wrong the
  // first in that order names the error.
  auto phone_id = text_member(id, "phone_id");
  if (!phone_id) return std::unexpected(phone_id.error());
  auto key = key_member(pub);
  if (!key) return std::unexpected(key.error());
  auto text = text_member(name, "name");
  if (!text) return std::unexpected(text.error());
  auto approved_at = time_member(at);
  if (!approved_at) return std::unexpected(approved_at.error());
  return ApprovedPhone{.phone_id = std::move(*phone_id),
                       .phone_pub = *key,
                       .name = std::move(*text),
                       .approved_at = *approved_at};
}

Parsed from_element(const json::Value& element) {
  // Accepts either a four-value array in the order phone_id, phone_pub, name, approved_at, or an
  // object. approved_phones_text writes only objects.
  if (element.is_array()) {
    const auto& items = element.as_array();
    if (items.size() != 4)
      return std::unexpected(fmt::format("a phone array has {} values, not 4", items.size()));
    return from_values(items[0], items[1], items[2], items[3]);
  }
  if (!element.is_object()) return std::unexpected(std::string("a phone is not an object"));
  static constexpr std::array<std::string_view, 4> kNames{"phone_id", "phone_pub", "name",
                                                          "approved_at"};
  // found[i] points into element at the member named kNames[i]. Unknown members are ignored, and a
  // repeated known member is refused instead of letting the later one win.
  std::array<const json::Value*, 4> found{};
  for (const auto& [key, value] : element.as_object()) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (key != kNames[i]) continue;
      if (found[i] != nullptr)
        return std::unexpected(fmt::format("duplicate member \"{}\"", kNames[i]));
      found[i] = &value;
    }
  }
  // All four members are required; the first one missing, in kNames order, is named.
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (found[i] == nullptr)
      return std::unexpected(fmt::format("missing member \"{}\"", kNames[i]));
  return from_values(*found[0], *found[1], *found[2], *found[3]);
}

}  // namespace

// Writes objects in list order with the key base64url encoded, the form from_element reads back.
std::string approved_phones_text(const ApprovedPhones& phones) {
  json::Array items;
  items.reserve(phones.size());
  for (const auto& phone : phones) {
    items.push_back(json::Value::object({
        {"phone_id", json::Value(phone.phone_id)},
        {"phone_pub", json::Value(base64url_encode(phone.phone_pub))},
        {"name", json::Value(phone.name)},
        {"approved_at", json::Value(static_cast<long long>(phone.approved_at))},
    }));
  }
  return json::write(json::Value(std::move(items)));
}

std::expected<ApprovedPhones, std::string> parse_approved_phones(std::string_view text) {
  auto value = json::parse(text);
  // The parser's own error text becomes the error.
  if (!value) return std::unexpected(value.error().text);
  if (!value->is_array()) return std::unexpected(std::string("the list is not an array"));
  ApprovedPhones phones;
  // Any element that fails stops the parse, so a list with one bad phone is refused whole, not
  // shortened.
  for (const auto& element : value->as_array()) {
    auto phone = from_element(element);
    if (!phone) return std::unexpected(phone.error());
    phones.push_back(std::move(*phone));
  }
  return phones;
}

std::expected<ApprovedPhones, std::string> load_approved_phones(SecretStore& store) {
  auto stored = store.get();
  if (!stored) return std::unexpected(stored.error());
  if (!*stored || (*stored)->empty()) return ApprovedPhones{};
  auto phones = parse_approved_phones(**stored);
  if (!phones) {
    // Corruption is answered as an empty list, not an error. store_approved_phone therefore saves
    // its new one-phone list over the corrupt text.
    log::warn(kTarget, "event=away_phones_unreadable reason=corrupt");
    return ApprovedPhones{};
  }
  return std::move(*phones);
}

// For readers that cannot report an error. Only a store error is logged here, because corruption
// is already logged inside load_approved_phones.
ApprovedPhones phones_or_empty(SecretStore& store) {
  auto phones = load_approved_phones(store);
  if (phones) return std::move(*phones);
  log::warn(kTarget, "event=away_phones_unreadable reason=store");
  return {};
}

std::expected<void, std::string> save_approved_phones(SecretStore& store,
                                                      const ApprovedPhones& phones) {
  return store.set(approved_phones_text(phones));
}

std::expected<void, std::string> store_approved_phone(SecretStore& store, std::mutex& phones_lock,
                                                      const ApprovedPhone& phone) {
  // The lock spans load, edit and save, so two changes at once cannot both read the old list and
  // lose each other's edit.
  std::lock_guard guard(phones_lock);
  auto phones = load_approved_phones(store);
  if (!phones) return std::unexpected(phones.error());
  // Dropping the older entry and appending puts a re-approved phone at the end, with its new key,
  // name and time.
  std::erase_if(*phones, [&](const ApprovedPhone& p) { return p.phone_id == phone.phone_id; });
  phones->push_back(phone);
  return save_approved_phones(store, *phones);
}

std::expected<void, std::string> remove_approved_phone(SecretStore& store, std::mutex& phones_lock,
                                                       std::string_view phone_id) {
  std::lock_guard guard(phones_lock);
  auto phones = load_approved_phones(store);
  if (!phones) return std::unexpected(phones.error());
  // erase_if returns the number removed; zero means there is nothing to write, and the store is
  // left untouched.
  if (std::erase_if(*phones, [&](const ApprovedPhone& p) { return p.phone_id == phone_id; }) == 0)
    return {};
  return save_approved_phones(store, *phones);
}

std::optional<PairKeyFound> derive_pair_key(SecretStore& phones, SecretStore& mac_key,
                                            std::string_view phone_id) {
  // Reads the list without phones_lock.
  const ApprovedPhones listed = phones_or_empty(phones);
  const auto it = std::find_if(listed.begin(), listed.end(),
                               [&](const ApprovedPhone& p) { return p.phone_id == phone_id; });
  if (it == listed.end()) return std::nullopt;
  auto stored = mac_key.get();
  // A store error and a missing entry both give nullopt.
  if (!stored || !*stored) return std::nullopt;
  const auto secret = read_desktop_secret(**stored);
  // The stored text is wiped right after decoding, whether or not it decoded.
  wipe_bytes({reinterpret_cast<std::uint8_t*>((*stored)->data()), (*stored)->size()});
  if (!secret) return std::nullopt;
  // A nullopt here covers both a library failure and a refused phone key.
  auto pair_key = pair_key_for(*secret, it->phone_pub);
  if (!pair_key) return std::nullopt;
  // The name comes from the list entry, not from the request.
  return PairKeyFound{.name = it->name, .pair_key = *pair_key};
}

}  // namespace zuli
