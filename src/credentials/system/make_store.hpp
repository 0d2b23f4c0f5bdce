// Picks the credential store of the program: the Windows Credential Manager on
// Windows, the Secret Service elsewhere, or the file store when
// ZULI_SECRET_FILE names a file (local runs, end-to-end tests).
#pragma once

#include "credentials/credentials.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace zuli {

// The environment variable that names the file store.
inline constexpr std::string_view kSecretFileVariable = "ZULI_SECRET_FILE";

// The value of ZULI_SECRET_FILE when it is set and not empty.
std::optional<std::filesystem::path> secret_file_from_env();

// The store the program uses: the file store when a secret file is named,
// otherwise the system's credential store.
std::shared_ptr<SecretBackend> make_secret_backend(
    const std::optional<std::filesystem::path>& secret_file);

// The program's credential store: make_secret_backend(secret_file_from_env())
// with its entry caches.
std::shared_ptr<CredentialStore> make_credential_store();

}  // namespace zuli
