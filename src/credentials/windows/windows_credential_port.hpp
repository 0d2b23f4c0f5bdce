// The Windows Credential Manager's generic credentials (CredReadW, CredWriteW,
// CredDeleteW), built only on Windows.
#pragma once

#include <memory>

#include "credentials/credential_port.hpp"

namespace zuli {

std::shared_ptr<CredentialPort> make_windows_credential_port();

}  // namespace zuli
