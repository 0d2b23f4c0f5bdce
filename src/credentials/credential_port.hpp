// The Windows Credential Manager as the credential backend sees it: generic
// credentials by target name, one method per call it makes (CredReadW,
// CredWriteW, CredDeleteW). The real port is built only on Windows
// (credentials/windows/); SimCredentialPort stands in everywhere else.
// Standard headers only: the Windows unit includes this file as well.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuli {

class CredentialPort {
 public:
  enum class Status { ok, not_found, failed };

  struct Read {
    Status status = Status::failed;
    std::vector<std::uint8_t> blob;  // ok: the credential's secret bytes
    std::string error;               // failed: the store's description
  };
  struct Done {
    Status status = Status::failed;
    std::string error;  // failed: the store's description
  };

  virtual ~CredentialPort() = default;
  // The generic credential with this target name.
  virtual Read read(std::u16string_view target) = 0;
  // Creates or replaces the generic credential (target, user name, secret).
  virtual Done write(std::u16string_view target, std::u16string_view user,
                     std::span<const std::uint8_t> blob) = 0;
  // not_found when there is no such credential.
  virtual Done remove(std::u16string_view target) = 0;
};

}  // namespace zuli
