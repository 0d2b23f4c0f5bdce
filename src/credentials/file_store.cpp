/*
 * Keeps every entry in one JSON object file. Each backend call reloads the whole file with load
 * and changes the map in memory; writes and deletes then write the whole map back with save. lock_
 * serializes these load-modify-save sequences within one backend object, and nothing is cached
 * between calls, so the file is the only state. Failure texts carry the path and an error kind,
 * line or column, never a stored value.
 */
#include "credentials/file_store.hpp"

#include "json/json.hpp"
#include "util/files.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

namespace zuli {

namespace {
// A few tokens and the approved phones: a larger file is read as unreadable.
constexpr std::size_t kSecretFileMaxBytes = std::size_t{4} << 20;
}  // namespace

FileSecretBackend::FileSecretBackend(std::filesystem::path path) : path_(std::move(path)) {}

// Failure texts name the file and the position of a fault, never its content.
std::expected<FileSecretBackend::Entries, std::string> FileSecretBackend::load() const {
  auto text = read_file(path_, kSecretFileMaxBytes);
  if (!text) {
    // A missing file reads as an empty store, so the first write creates it.
    if (text.error().kind == IoErrorKind::NotFound) return Entries{};
    return std::unexpected(fmt::format("cannot read the secret file {} ({})", path_.string(),
                                       text.error().kind_name()));
  }
  auto parsed = json::parse(*text);
  if (!parsed)
    return std::unexpected(fmt::format("the secret file {} is not valid JSON (line {} column {})",
                                       path_.string(), parsed.error().line, parsed.error().column));
  if (!parsed->is_object())
    return std::unexpected(
        fmt::format("the secret file {} does not hold a JSON object", path_.string()));
  Entries entries;
  // Every member must hold text; a value that is not text, or a name given twice, fails the whole
  // load instead of one of them being picked.
  for (const auto& [name, value] : parsed->as_object()) {
    if (!value.is_string())
      return std::unexpected(fmt::format(
          "the secret file {} holds a value that is not text under {}", path_.string(), name));
    if (!entries.emplace(name, value.as_string()).second)
      return std::unexpected(
          fmt::format("the secret file {} names {} twice", path_.string(), name));
  }
  return entries;
}

CredentialWrite FileSecretBackend::save(const Entries& entries) const {
  json::Object object;
  object.reserve(entries.size());
  // Members are written in the map's sorted name order, so the same entries always give the same
  // text.
  for (const auto& [name, value] : entries) object.emplace_back(name, json::Value(value));
  const std::string text = json::write(json::Value(std::move(object)));

  // A bare file name has no parent folder to create.
  if (path_.has_parent_path()) {
    if (auto made = zuli::create_directories(path_.parent_path()); !made)
      return std::unexpected(fmt::format("cannot create the folder of the secret file {} ({})",
                                         path_.string(), made.error().kind_name()));
  }
  // The temporary file is created afresh and exclusively, with mode 0600:
  // never an older file with its own mode, nor one a link points at.
  std::filesystem::path temporary = path_;
  temporary += ".tmp";
  if (auto replaced = replace_file(path_, text, {.temporary = temporary, .flush = true}); !replaced)
    return std::unexpected(fmt::format("cannot write the secret file {} ({})", path_.string(),
                                       replaced.error().kind_name()));
  return {};
}

CredentialRead FileSecretBackend::read_secret(std::string_view name) {
  std::lock_guard lock(lock_);
  auto entries = load();
  if (!entries) return std::unexpected(std::move(entries.error()));
  auto it = entries->find(name);
  // A missing name is not a failure: the caller sees no entry.
  if (it == entries->end()) return std::nullopt;
  return it->second;
}

CredentialWrite FileSecretBackend::write_secret(std::string_view name, std::string_view value) {
  std::lock_guard lock(lock_);
  auto entries = load();
  // An unreadable or malformed file makes the write fail instead of replacing the file with a
  // store holding only the new entry.
  if (!entries) return std::unexpected(std::move(entries.error()));
  entries->insert_or_assign(std::string(name), std::string(value));
  return save(*entries);
}

std::expected<bool, std::string> FileSecretBackend::delete_secret(std::string_view name) {
  std::lock_guard lock(lock_);
  auto entries = load();
  if (!entries) return std::unexpected(std::move(entries.error()));
  auto it = entries->find(name);
  // Deleting an absent name returns false and leaves the file untouched.
  if (it == entries->end()) return false;
  entries->erase(it);
  if (auto saved = save(*entries); !saved) return std::unexpected(std::move(saved.error()));
  return true;
}

}  // namespace zuli
