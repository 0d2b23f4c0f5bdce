/*
 * Builds the operating system's secret backend, chosen at compile time: a WindowsSecretBackend
 * over the Credential Manager port on Windows, a LibsecretBackend elsewhere.
 */
#include "credentials/system/system_backend.hpp"

#ifdef _WIN32
#include "credentials/windows/windows_credential_port.hpp"
#include "credentials/windows_backend.hpp"
#else
#include "credentials/libsecret_store.hpp"
#endif

namespace zuli {

std::shared_ptr<SecretBackend> make_system_secret_backend() {
#ifdef _WIN32
  return std::make_shared<WindowsSecretBackend>(make_windows_credential_port());
#else
  return std::make_shared<LibsecretBackend>();
#endif
}

}  // namespace zuli
