// A CredentialPort held in memory, standing in for the Windows Credential
// Manager in tests: credentials can be seeded and inspected byte for byte, and
// each call can be made to fail with a given text.
#pragma once

#include <map>
#include <mutex>
#include <optional>

#include "credentials/credential_port.hpp"

namespace zuli {

class SimCredentialPort final : public CredentialPort {
 public:
  struct Credential {
    std::u16string user;
    std::vector<std::uint8_t> blob;
    bool operator==(const Credential&) const = default;
  };

  Read read(std::u16string_view target) override;
  Done write(std::u16string_view target, std::u16string_view user,
             std::span<const std::uint8_t> blob) override;
  Done remove(std::u16string_view target) override;

  void put(std::u16string_view target, Credential credential);
  std::optional<Credential> peek(std::u16string_view target) const;
  // While set, every call fails with this text and changes nothing.
  void fail_calls(std::optional<std::string> text);

 private:
  mutable std::mutex lock_;
  std::map<std::u16string, Credential, std::less<>> credentials_;
  std::optional<std::string> failure_;
};

}  // namespace zuli
