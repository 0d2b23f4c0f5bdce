/*
 * Stores each entry as a Secret Service item found by two attributes: service set to the service
 * word and username set to the entry name. Every call is a synchronous libsecret call that blocks
 * until the service answers. Errors become failure texts through take_error, and values read back
 * must be valid UTF-8 before they are returned.
 */
#include "credentials/libsecret_store.hpp"

#include <libsecret/secret.h>

#include <fmt/format.h>

#include <string>

namespace zuli {

namespace {

// Items carry the attributes service = "zuli" and username = the entry name
// (the generic schema that other keyring tools also use).
const SecretSchema* schema() {
  static const SecretSchema value = [] {
    SecretSchema s{};
    s.name = "org.freedesktop.Secret.Generic";
    // With SECRET_SCHEMA_DONT_MATCH_NAME, lookups match on the attributes alone, not on the schema
    // name.
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = SecretSchemaAttribute{"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = SecretSchemaAttribute{"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // The attribute list ends with an entry whose name is null.
    s.attributes[2] = SecretSchemaAttribute{nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &value;
}

const std::string& service_word() {
  // Kept as a static string so that its c_str() stays valid for every call.
  static const std::string word(kCredentialService);
  return word;
}

// Takes the error's text and frees it.
std::string take_error(GError* error, std::string_view fallback) {
  // The fallback is used when libsecret reported no error, or an error without a message.
  if (error == nullptr) return std::string(fallback);
  std::string text = error->message != nullptr ? error->message : std::string(fallback);
  g_error_free(error);
  return text;
}

}  // namespace

CredentialRead LibsecretBackend::read_secret(std::string_view name) {
  const std::string entry(name);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service",
                                                          service_word().c_str(), "username",
                                                          entry.c_str(), nullptr);
  if (error != nullptr) {
    // On an error, any value returned is released before the failure is reported.
    if (value != nullptr) secret_value_unref(value);
    return std::unexpected(take_error(error, "secret service lookup failed"));
  }
  if (value == nullptr) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // The bytes are copied by their length, not up to a NUL, and the SecretValue is released
  // afterwards.
  std::string text(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
  secret_value_unref(value);
  // Stored text that is not valid UTF-8 is reported as a failure and never passed on.
  if (!utf16_byte_length(text))
    return std::unexpected(std::string("the stored secret is not valid UTF-8 text"));
  return text;
}

CredentialWrite LibsecretBackend::write_secret(std::string_view name, std::string_view value) {
  const std::string entry(name);
  const std::string label = fmt::format("{}.{}", name, kCredentialService);
  SecretValue* secret =
      secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  GError* error = nullptr;
  gboolean stored = secret_password_store_binary_sync(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr, &error, "service",
      service_word().c_str(), "username", entry.c_str(), nullptr);
  secret_value_unref(secret);
  // Either a false result or a set error counts as refused.
  if (!stored || error != nullptr)
    return std::unexpected(take_error(error, "secret service refused the item"));
  return {};
}

std::expected<bool, std::string> LibsecretBackend::delete_secret(std::string_view name) {
  const std::string entry(name);
  GError* error = nullptr;
  gboolean removed =
      secret_password_clear_sync(schema(), nullptr, &error, "service", service_word().c_str(),
                                 "username", entry.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(take_error(error, "secret service delete failed"));
  // FALSE with no error means no item matched, which the caller treats as no entry.
  return removed != FALSE;
}

}  // namespace zuli
