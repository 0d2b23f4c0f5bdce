// The credential backend of the Windows program, over a CredentialPort: each
// entry is a generic credential whose target name is "<name>.zuli", whose user
// name is "<name>", and whose secret is the value in UTF-16LE without a
// terminator, at most kMaxSecretUtf16Bytes bytes.
#pragma once

#include <memory>

#include "credentials/credential_port.hpp"
#include "credentials/credentials.hpp"

namespace zuli {

class WindowsSecretBackend final : public SecretBackend {
 public:
  explicit WindowsSecretBackend(std::shared_ptr<CredentialPort> port);

  CredentialRead read_secret(std::string_view name) override;
  CredentialWrite write_secret(std::string_view name, std::string_view value) override;
  std::expected<bool, std::string> delete_secret(std::string_view name) override;

 private:
  std::shared_ptr<CredentialPort> port_;
};

// The target name of an entry: the entry name, a full stop, the service word.
std::u16string credential_target(std::string_view name);

// UTF-8 to UTF-16LE bytes and back; nullopt for text that is not well formed.
std::optional<std::vector<std::uint8_t>> utf16le_bytes(std::string_view utf8);
std::optional<std::string> utf8_from_utf16le(std::span<const std::uint8_t> bytes);

}  // namespace zuli
