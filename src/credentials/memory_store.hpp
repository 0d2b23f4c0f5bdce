// A credential store held in memory, for tests: entries can be seeded and
// inspected, each operation can be made to fail with a given text, and the
// calls are counted.
#pragma once

#include "credentials/credentials.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zuli {

class MemorySecretBackend final : public SecretBackend {
 public:
  struct Calls {
    int reads = 0;
    int writes = 0;
    int deletes = 0;
  };

  CredentialRead read_secret(std::string_view name) override;
  CredentialWrite write_secret(std::string_view name, std::string_view value) override;
  std::expected<bool, std::string> delete_secret(std::string_view name) override;

  // Seeds or inspects an entry without counting a call.
  void put(std::string_view name, std::string_view value);
  std::optional<std::string> peek(std::string_view name) const;

  // While set, the operation fails with this text (and changes nothing).
  void fail_reads(std::optional<std::string> text);
  void fail_writes(std::optional<std::string> text);
  void fail_deletes(std::optional<std::string> text);

  Calls calls() const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::optional<std::string> read_failure_;
  std::optional<std::string> write_failure_;
  std::optional<std::string> delete_failure_;
  Calls calls_;
};

}  // namespace zuli
