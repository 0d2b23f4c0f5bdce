/*
 * Implements the cached credential entries. CredentialStore hands out CredentialEntry objects, and
 * all entries of one name share a single detail::CredentialCache. After the first load, get
 * answers from that cache. set and remove call the SecretBackend and then update the cache under
 * the same lock. load_credential, store_credential and delete_credential forward to the entry,
 * while read_credential and read_device_token turn failures and empty tokens into none.
 */
#include "credentials/credentials.hpp"

#include "json/utf8.hpp"
#include "util/log.hpp"

#include <fmt/format.h>

#include <utility>

namespace zuli {

namespace {
constexpr std::string_view kLogTarget = "zuli_desktop_lib::credentials";
}

std::optional<std::size_t> utf16_byte_length(std::string_view text) {
  // Invalid UTF-8 gives nullopt, which set reports as a failure before the store is asked.
  if (!is_valid_utf8(text)) return std::nullopt;
  // In valid UTF-8 every scalar has one lead byte; four-byte ones take two units.
  std::size_t units = 0;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Continuation bytes (10xxxxxx) are skipped. Example: "aé€😀" has the lead bytes 0x61, 0xC3,
    // 0xE2 and 0xF0, which count 1+1+1+2 = 5 units, so the result is 10 bytes.
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units * 2;
}

CredentialStore::CredentialStore(std::shared_ptr<SecretBackend> backend)
    : backend_(std::move(backend)) {}

CredentialEntry CredentialStore::entry(CredentialName name) {
  std::shared_ptr<detail::CredentialCache> cache;
  {
    std::lock_guard lock(caches_lock_);
    // caches_ compares with std::less<>, so the lookup takes the string_view name without building
    // a string; a name seen for the first time gets an empty cache that is not loaded.
    auto it = caches_.find(name.name);
    if (it == caches_.end())
      it = caches_.emplace(std::string(name.name), std::make_shared<detail::CredentialCache>())
               .first;
    // The shared_ptr is copied out under caches_lock_, so the entry keeps its cache after the lock
    // is released; the map never drops a cache, so every later entry of that name shares it.
    cache = it->second;
  }
  return CredentialEntry(std::string(name.name), name.forget_on_failure, backend_,
                         std::move(cache));
}

std::shared_ptr<SecretStore> CredentialStore::secret_store(CredentialName name) {
  return std::make_shared<CredentialEntry>(entry(name));
}

CredentialEntry::CredentialEntry(std::string name, bool forget_on_failure,
                                 std::shared_ptr<SecretBackend> backend,
                                 std::shared_ptr<detail::CredentialCache> cache)
    : name_(std::move(name)),
      forget_on_failure_(forget_on_failure),
      backend_(std::move(backend)),
      cache_(std::move(cache)) {}

CredentialRead CredentialEntry::get() {
  std::lock_guard lock(cache_->lock);
  if (cache_->loaded) return cache_->value;
  // The store is asked with the lock held, so concurrent first reads of one
  // entry ask it once.
  CredentialRead read = backend_->read_secret(name_);
  // A failed read leaves the cache as it was unless the entry forgets on failure. In that case the
  // cache is marked absent and later gets answer nullopt without asking the store, while this call
  // still returns the failure.
  if (read) {
    cache_->loaded = true;
    cache_->value = *read;
  } else if (forget_on_failure_) {
    cache_->loaded = true;
    cache_->value.reset();
  }
  return read;
}

// Writes and deletes hold the entry's lock across the store call so that the
// cache always ends up matching what the store last accepted.
CredentialWrite CredentialEntry::set(std::string_view value) {
  auto utf16_bytes = utf16_byte_length(value);
  // Validation runs before the lock and the store call, so an invalid or oversized value changes
  // neither the store nor the cache.
  if (!utf16_bytes) return std::unexpected(std::string("the value is not valid UTF-8 text"));
  if (*utf16_bytes > kMaxSecretUtf16Bytes)
    return std::unexpected(fmt::format(
        "the value is too long for the credential store ({} bytes in UTF-16, at most {})",
        *utf16_bytes, kMaxSecretUtf16Bytes));
  std::lock_guard lock(cache_->lock);
  CredentialWrite written = backend_->write_secret(name_, value);
  // A refused write leaves the cache unchanged, so get keeps answering what the store last
  // accepted.
  if (!written) return written;
  cache_->loaded = true;
  cache_->value = std::string(value);
  return {};
}

CredentialWrite CredentialEntry::remove() {
  std::lock_guard lock(cache_->lock);
  auto deleted = backend_->delete_secret(name_);
  // delete_secret answering false (no such entry) still counts as success here and marks the cache
  // absent.
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  cache_->loaded = true;
  cache_->value.reset();
  return {};
}

CredentialRead load_credential(CredentialEntry& entry) {
  return entry.get();
}

CredentialWrite store_credential(CredentialEntry& entry, std::string_view value) {
  return entry.set(value);
}

CredentialWrite delete_credential(CredentialEntry& entry) {
  return entry.remove();
}

std::optional<std::string> read_credential(CredentialEntry& entry) {
  CredentialRead read = load_credential(entry);
  if (!read) {
    // Only the store's failure text is logged, never a value.
    log::warn(kLogTarget, "credential store read failed: {}", read.error());
    return std::nullopt;
  }
  return std::move(*read);
}

std::optional<std::string> read_device_token(CredentialStore& store) {
  CredentialEntry entry = store.entry(kDeviceToken);
  auto token = read_credential(entry);
  // An empty stored token is answered as none, the same as a missing or unreadable one.
  if (token && token->empty()) return std::nullopt;
  return token;
}

}  // namespace zuli
