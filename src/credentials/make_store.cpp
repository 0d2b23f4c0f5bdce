/*
 * Chooses the secret backend once, at start-up. A secret file named by the environment variable
 * selects the JSON file backend; otherwise the platform's own store is used (the Windows
 * Credential Manager through its port, or libsecret).
 */
#include "credentials/make_store.hpp"

#include "credentials/file_store.hpp"
#include "util/log.hpp"

#ifdef _WIN32
#include "credentials/windows/windows_credential_port.hpp"
#include "credentials/windows_backend.hpp"
#else
#include "credentials/libsecret_store.hpp"
#endif

#include <cstdlib>
#include <string>

namespace zuli {

namespace {
constexpr std::string_view kStoreChoiceLog = "zuli_desktop_lib::credentials";
}

std::optional<std::filesystem::path> secret_file_from_env() {
  const std::string variable(kSecretFileVariable);
  const char* value = std::getenv(variable.c_str());
  // An unset variable and an empty one both mean no file.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

std::shared_ptr<SecretBackend> make_secret_backend(
    const std::optional<std::filesystem::path>& secret_file) {
  if (secret_file) {
    // The choice is logged so that a run using the plain file is visible.
    log::info(kStoreChoiceLog, "credentials are kept in the plain file {} ({} is set)",
              secret_file->string(), kSecretFileVariable);
    return std::make_shared<FileSecretBackend>(*secret_file);
  }
#ifdef _WIN32
  return std::make_shared<WindowsSecretBackend>(make_windows_credential_port());
#else
  return std::make_shared<LibsecretBackend>();
#endif
}

std::shared_ptr<CredentialStore> make_credential_store() {
  return std::make_shared<CredentialStore>(make_secret_backend(secret_file_from_env()));
}

}  // namespace zuli
