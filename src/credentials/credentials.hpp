// The desktop's secrets and pairing identity: named entries of the operating
// system's credential store, each read through its store's cache.
//
// Two layers:
//  - SecretBackend: the credential store itself, keyed by entry name
//    (libsecret on Linux, a JSON file for local runs, memory for tests).
//  - CredentialEntry: one named entry over a backend with its cache. It is a
//    SecretStore (set, get, delete), the form in which Core hands the
//    approved-phones entry to remote access and sign-out.
//
// Failure texts are the store's own descriptions; no value ever appears in a
// failure text or a log line.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zuli {

// The service word every entry is stored under.
inline constexpr std::string_view kCredentialService = "zuli";

// The store holds at most this many bytes of secret, counted in UTF-16.
inline constexpr std::size_t kMaxSecretUtf16Bytes = 2560;

// A value, or no entry (nullopt), or the store's failure text.
using CredentialRead = std::expected<std::optional<std::string>, std::string>;
using CredentialWrite = std::expected<void, std::string>;

// The credential store, keyed by entry name. Any thread may call any method.
class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  // nullopt when the store holds no such entry.
  virtual CredentialRead read_secret(std::string_view name) = 0;
  virtual CredentialWrite write_secret(std::string_view name, std::string_view value) = 0;
  // true when an entry was removed, false when the store held none.
  virtual std::expected<bool, std::string> delete_secret(std::string_view name) = 0;
};

// An object with the three store operations of one secret.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual CredentialWrite set(std::string_view value) = 0;
  virtual CredentialRead get() = 0;
  // An entry the store does not hold counts as removed.
  virtual CredentialWrite remove() = 0;
};

// The fixed name of an entry and whether a failed read makes it read as absent
// for the rest of the run.
struct CredentialName {
  std::string_view name;
  bool forget_on_failure = false;
};

inline constexpr CredentialName kDeviceToken{"device_token", true};
inline constexpr CredentialName kDeviceId{"device_id", true};
inline constexpr CredentialName kPhoneName{"phone_name", true};
inline constexpr CredentialName kAwayMacKey{"away_mac_key_v1", false};
inline constexpr CredentialName kAwayPhones{"away_phones_v1", false};

namespace detail {
// The cache of one entry name: not loaded (loaded == false), absent
// (loaded, no value) or the value.
struct CredentialCache {
  std::mutex lock;
  bool loaded = false;
  std::optional<std::string> value;
};
}  // namespace detail

class CredentialEntry;

// A backend with the caches of its entries: one cache per entry
// name, living as long as this object. The program builds one at start-up;
// tests build one per case.
class CredentialStore {
 public:
  explicit CredentialStore(std::shared_ptr<SecretBackend> backend);

  // The entry of that name; entries of the same name share one cache.
  CredentialEntry entry(CredentialName name);
  // The same entry as a shared SecretStore (Core's phone_store).
  std::shared_ptr<SecretStore> secret_store(CredentialName name);

  const std::shared_ptr<SecretBackend>& backend() const { return backend_; }

 private:
  std::shared_ptr<SecretBackend> backend_;
  std::mutex caches_lock_;
  std::map<std::string, std::shared_ptr<detail::CredentialCache>, std::less<>> caches_;
};

class CredentialEntry final : public SecretStore {
 public:
  CredentialEntry(std::string name, bool forget_on_failure, std::shared_ptr<SecretBackend> backend,
                  std::shared_ptr<detail::CredentialCache> cache);

  const std::string& name() const { return name_; }
  bool forget_on_failure() const { return forget_on_failure_; }

  CredentialWrite set(std::string_view value) override;
  CredentialRead get() override;
  CredentialWrite remove() override;

 private:
  std::string name_;
  bool forget_on_failure_ = false;
  std::shared_ptr<SecretBackend> backend_;
  std::shared_ptr<detail::CredentialCache> cache_;
};

// The get operation: answers from the cache once it holds a value or the
// absence; otherwise asks the store, with the entry's lock held.
CredentialRead load_credential(CredentialEntry& entry);
// The set operation; a value over the size limit is refused before the store
// is asked.
CredentialWrite store_credential(CredentialEntry& entry, std::string_view value);
// The delete operation; an entry the store does not hold counts as removed.
CredentialWrite delete_credential(CredentialEntry& entry);
// load_credential with a failure logged at warn and answered as none.
std::optional<std::string> read_credential(CredentialEntry& entry);

// The stored "device_token" as read_credential reads it, where an empty token
// is no token: no link can sign in with it, so the desktop counts as unpaired.
std::optional<std::string> read_device_token(CredentialStore& store);

// The size of the text in UTF-16 bytes, or nullopt when it is not UTF-8.
std::optional<std::size_t> utf16_byte_length(std::string_view text);

}  // namespace zuli
