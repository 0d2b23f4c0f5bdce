/*
 * Keeps entries in one map under a mutex, so tests may call it from any thread. Each counted
 * operation increments its counter first and then checks its failure text, so a failed call is
 * still counted and changes nothing. put and peek bypass both the counters and the failures.
 */
#include "credentials/memory_store.hpp"

#include <utility>

namespace zuli {

CredentialRead MemorySecretBackend::read_secret(std::string_view name) {
  std::lock_guard lock(lock_);
  ++calls_.reads;
  // A read failure that is set wins even over an entry that exists.
  if (read_failure_) return std::unexpected(*read_failure_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

CredentialWrite MemorySecretBackend::write_secret(std::string_view name, std::string_view value) {
  std::lock_guard lock(lock_);
  ++calls_.writes;
  if (write_failure_) return std::unexpected(*write_failure_);
  entries_.insert_or_assign(std::string(name), std::string(value));
  return {};
}

std::expected<bool, std::string> MemorySecretBackend::delete_secret(std::string_view name) {
  std::lock_guard lock(lock_);
  ++calls_.deletes;
  if (delete_failure_) return std::unexpected(*delete_failure_);
  auto it = entries_.find(name);
  // A missing name returns false, which CredentialEntry::remove treats as already removed.
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

void MemorySecretBackend::put(std::string_view name, std::string_view value) {
  std::lock_guard lock(lock_);
  entries_.insert_or_assign(std::string(name), std::string(value));
}

std::optional<std::string> MemorySecretBackend::peek(std::string_view name) const {
  std::lock_guard lock(lock_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void MemorySecretBackend::fail_reads(std::optional<std::string> text) {
  std::lock_guard lock(lock_);
  read_failure_ = std::move(text);
}

void MemorySecretBackend::fail_writes(std::optional<std::string> text) {
  std::lock_guard lock(lock_);
  write_failure_ = std::move(text);
}

void MemorySecretBackend::fail_deletes(std::optional<std::string> text) {
  std::lock_guard lock(lock_);
  delete_failure_ = std::move(text);
}

MemorySecretBackend::Calls MemorySecretBackend::calls() const {
  std::lock_guard lock(lock_);
  // Returns a copy taken under the lock, so counts a test has read do not change afterwards.
  return calls_;
}

}  // namespace zuli
