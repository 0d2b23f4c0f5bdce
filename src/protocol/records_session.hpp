// Session opening, pairing, the desktop list and unpairing: "hello",
// "welcome", "pair_request", "pair_result", "desktops", "select_desktop",
// "unpair", "decide".
#pragma once

#include "protocol/record.hpp"

namespace zuli::protocol {

// The two kinds of endpoint; the words given to ZULI_ENUM_WORDS follow the order of the
// enumerators, so "phone" pairs with Phone and "desktop" with Desktop.
enum class Role : std::uint8_t { Phone, Desktop };
ZULI_ENUM_WORDS(Role, "phone", "desktop")

struct Hello {
  // A default-made Hello names the desktop role; app_version is its only other member without an
  // optional wrapper.
  Role role = Role::Desktop;
  std::string app_version;
  // jwt and device_token are independent optionals, so a Hello may carry either, both or neither;
  // nothing in this record ties them to the role.
  std::optional<std::string> jwt;
  std::optional<std::string> device_token;
  std::optional<bool> diagnostics;
  // The defaulted equality compares every member in turn; two empty optionals compare equal.
  bool operator==(const Hello&) const = default;
};
ZULI_RECORD(Hello, role, app_version, jwt, device_token, diagnostics)

struct Welcome {
  Role role = Role::Desktop;
  std::string user_id;
  std::optional<std::string> device_id;
  bool operator==(const Welcome&) const = default;
};
ZULI_RECORD(Welcome, role, user_id, device_id)

struct PairRequest {
  std::string email;
  std::string phone_name;
  bool operator==(const PairRequest&) const = default;
};
ZULI_RECORD(PairRequest, email, phone_name)

struct PairResult {
  // allowed starts false, so a result made without setting it refuses; nothing here requires
  // device_id or device_token when allowed is true.
  bool allowed = false;
  std::optional<std::string> device_id;
  std::optional<std::string> device_token;
  bool operator==(const PairResult&) const = default;
};
ZULI_RECORD(PairResult, allowed, device_id, device_token)

struct DesktopItem {
  std::string device_id;
  std::string name;
  // online and active both start false and are set independently of each other.
  bool online = false;
  bool active = false;
  bool operator==(const DesktopItem&) const = default;
};
ZULI_RECORD(DesktopItem, device_id, name, online, active)

struct Desktops {
  std::vector<DesktopItem> items;
  bool operator==(const Desktops&) const = default;
};
ZULI_RECORD(Desktops, items)

struct SelectDesktop {
  std::string device_id;
  bool operator==(const SelectDesktop&) const = default;
};
ZULI_RECORD(SelectDesktop, device_id)

struct Unpair {
  std::string device_id;
  bool operator==(const Unpair&) const = default;
};
ZULI_RECORD(Unpair, device_id)

struct Decide {
  // allow starts false, so a default Decide refuses; name is optional either way.
  bool allow = false;
  std::optional<std::string> name;
  bool operator==(const Decide&) const = default;
};
ZULI_RECORD(Decide, allow, name)

}  // namespace zuli::protocol
