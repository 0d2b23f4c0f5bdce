/*
 * Chooses the secret backend: a non-empty secret-file variable selects the file backend, logged
 * with its path, and anything else falls back to the system backend; make_credential_store wraps
 * that choice in a CredentialStore.
 */
#include "credentials/system/make_store.hpp"

#include "credentials/file_store.hpp"
#include "credentials/system/system_backend.hpp"
#include "util/log.hpp"

#include <cstdlib>
#include <string>

namespace zuli {

namespace {
constexpr std::string_view kStoreChoiceLog = "zuli_desktop_lib::credentials";
}

std::optional<std::filesystem::path> secret_file_from_env() {
  // Copied into a std::string because getenv needs a null-terminated name, which a string_view
  // does not promise.
  const std::string variable(kSecretFileVariable);
  const char* value = std::getenv(variable.c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

std::shared_ptr<SecretBackend> make_secret_backend(
    const std::optional<std::filesystem::path>& secret_file) {
  if (secret_file) {
    log::info(kStoreChoiceLog, "credentials are kept in the plain file {} ({} is set)",
              secret_file->string(), kSecretFileVariable);
    return std::make_shared<FileSecretBackend>(*secret_file);
  }
  return make_system_secret_backend();
}

std::shared_ptr<CredentialStore> make_credential_store() {
  return std::make_shared<CredentialStore>(make_secret_backend(secret_file_from_env()));
}

}  // namespace zuli
