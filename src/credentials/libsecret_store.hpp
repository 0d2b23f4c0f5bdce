// The Secret Service (libsecret) as the credential store of the Linux program:
// one item per entry under the service word, in the default collection.
#pragma once

#include "credentials/credentials.hpp"

namespace zuli {

class LibsecretBackend final : public SecretBackend {
 public:
  CredentialRead read_secret(std::string_view name) override;
  CredentialWrite write_secret(std::string_view name, std::string_view value) override;
  std::expected<bool, std::string> delete_secret(std::string_view name) override;
};

}  // namespace zuli
