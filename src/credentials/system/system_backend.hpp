// The operating system's credential store: the Windows Credential Manager on
// Windows, the Secret Service elsewhere. Kept apart from the choice of store
// (make_store), so that the Windows branch compiles without the logging
// library's headers.
#pragma once

#include <memory>

#include "credentials/credentials.hpp"

namespace zuli {

std::shared_ptr<SecretBackend> make_system_secret_backend();

}  // namespace zuli
