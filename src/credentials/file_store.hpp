// A credential store kept in one JSON file, for local runs and end-to-end
// tests only: {"device_token":"T","phone_name":"P"}, members named after the
// entries, values the stored texts. The file is replaced whole with mode 0600;
// a missing file is an empty store. It is never chosen by default.
#pragma once

#include "credentials/credentials.hpp"

#include <filesystem>
#include <mutex>

namespace zuli {

class FileSecretBackend final : public SecretBackend {
 public:
  explicit FileSecretBackend(std::filesystem::path path);

  CredentialRead read_secret(std::string_view name) override;
  CredentialWrite write_secret(std::string_view name, std::string_view value) override;
  std::expected<bool, std::string> delete_secret(std::string_view name) override;

  const std::filesystem::path& path() const { return path_; }

 private:
  using Entries = std::map<std::string, std::string, std::less<>>;
  std::expected<Entries, std::string> load() const;
  CredentialWrite save(const Entries& entries) const;

  std::filesystem::path path_;
  std::mutex lock_;
};

}  // namespace zuli
