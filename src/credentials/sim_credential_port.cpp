/*
 * Simulates the credential port with a map from target name to a user name and secret bytes,
 * guarded by one mutex. A single failure text, while set, makes read, write and remove fail before
 * they look at the map. put and peek ignore it, so tests can seed and inspect credentials at any
 * time.
 */
#include "credentials/sim_credential_port.hpp"

namespace zuli {

CredentialPort::Read SimCredentialPort::read(std::u16string_view target) {
  std::lock_guard guard(lock_);
  if (failure_) return {.status = Status::failed, .blob = {}, .error = *failure_};
  auto it = credentials_.find(target);
  if (it == credentials_.end()) return {.status = Status::not_found, .blob = {}, .error = {}};
  // The blob is returned as a copy of the stored bytes.
  return {.status = Status::ok, .blob = it->second.blob, .error = {}};
}

CredentialPort::Done SimCredentialPort::write(std::u16string_view target, std::u16string_view user,
                                              std::span<const std::uint8_t> blob) {
  std::lock_guard guard(lock_);
  if (failure_) return {.status = Status::failed, .error = *failure_};
  // Writing replaces both the user name and the bytes of an existing credential.
  credentials_[std::u16string(target)] =
      Credential{.user = std::u16string(user), .blob = {blob.begin(), blob.end()}};
  return {.status = Status::ok, .error = {}};
}

CredentialPort::Done SimCredentialPort::remove(std::u16string_view target) {
  std::lock_guard guard(lock_);
  if (failure_) return {.status = Status::failed, .error = *failure_};
  auto it = credentials_.find(target);
  // A missing target answers not_found, not failed.
  if (it == credentials_.end()) return {.status = Status::not_found, .error = {}};
  credentials_.erase(it);
  return {.status = Status::ok, .error = {}};
}

void SimCredentialPort::put(std::u16string_view target, Credential credential) {
  std::lock_guard guard(lock_);
  credentials_[std::u16string(target)] = std::move(credential);
}

std::optional<SimCredentialPort::Credential> SimCredentialPort::peek(
    std::u16string_view target) const {
  std::lock_guard guard(lock_);
  auto it = credentials_.find(target);
  if (it == credentials_.end()) return std::nullopt;
  return it->second;
}

void SimCredentialPort::fail_calls(std::optional<std::string> text) {
  std::lock_guard guard(lock_);
  failure_ = std::move(text);
}

}  // namespace zuli
