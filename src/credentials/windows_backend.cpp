/*
 * Implements SecretBackend over a CredentialPort: entry names become UTF-16 target names, values
 * become UTF-16LE blobs on write and UTF-8 text on read, and the port's not_found and failed
 * statuses become an empty optional, false or an error. Secret bytes are held in WipedBlob so they
 * are cleansed on every return path. The converters reject malformed input rather than substitute
 * characters.
 */
#include "credentials/windows_backend.hpp"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include "json/utf8.hpp"

namespace zuli {
namespace {

// The secret's bytes hold a token or a key: wiped once converted.
struct WipedBlob {
  std::vector<std::uint8_t> bytes;
  ~WipedBlob() {
    // OPENSSL_cleanse is used so the wipe is not removed as a dead store before the vector frees
    // its memory.
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

std::u16string utf16_of_ascii_or_utf8(std::string_view text) {
  auto bytes = utf16le_bytes(text);
  std::u16string out;
  // Invalid UTF-8 yields an empty string, not an error.
  if (!bytes) return out;
  for (std::size_t i = 0; i + 1 < bytes->size(); i += 2)
    out.push_back(static_cast<char16_t>((*bytes)[i] | ((*bytes)[i + 1] << 8)));
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> utf16le_bytes(std::string_view utf8) {
  if (!is_valid_utf8(utf8)) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(utf8.size() * 2);
  auto put = [&out](std::uint32_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte alone fixes the length. For example, with E2 82 AC, 0xE2 & 0x0F is 2, then (2
    // << 6) | 0x02 is 0x82, then (0x82 << 6) | 0x2C is 0x20AC.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t scalar = length == 1   ? lead
                           : length == 2 ? lead & 0x1F
                           : length == 3 ? lead & 0x0F
                                         : lead & 0x07;
    for (std::size_t k = 1; k < length; ++k)
      scalar = (scalar << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += length;
    // Above the BMP a surrogate pair is written: 0x1F600 - 0x10000 is 0xF600, so the high unit is
    // 0xD800 + 0x3D = 0xD83D and the low unit is 0xDC00 + 0x200 = 0xDE00.
    if (scalar >= 0x10000) {
      scalar -= 0x10000;
      put(0xD800 + (scalar >> 10));
      put(0xDC00 + (scalar & 0x3FF));
    } else {
      put(scalar);
    }
  }
  return out;
}

std::optional<std::string> utf8_from_utf16le(std::span<const std::uint8_t> bytes) {
  // An odd byte count cannot be made of whole 16-bit units.
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size());
  auto unit_at = [&](std::size_t i) {
    return static_cast<std::uint32_t>(bytes[i] | (bytes[i + 1] << 8));
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    std::uint32_t scalar = unit_at(i);
    // A low surrogate with no high one before it is malformed.
    if (scalar >= 0xDC00 && scalar <= 0xDFFF) return std::nullopt;
    if (scalar >= 0xD800 && scalar <= 0xDBFF) {
      // A high surrogate needs a complete low unit at i+2 and i+3.
      if (i + 3 >= bytes.size()) return std::nullopt;
      const std::uint32_t low = unit_at(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      scalar = 0x10000 + ((scalar - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    if (scalar < 0x80) {
      out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
      out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
      out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
      out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
  }
  return out;
}

std::u16string credential_target(std::string_view name) {
  return utf16_of_ascii_or_utf8(fmt::format("{}.{}", name, kCredentialService));
}

WindowsSecretBackend::WindowsSecretBackend(std::shared_ptr<CredentialPort> port)
    : port_(std::move(port)) {}

CredentialRead WindowsSecretBackend::read_secret(std::string_view name) {
  auto read = port_->read(credential_target(name));
  // Moving the blob into WipedBlob before the switch wipes it on every return, including not_found
  // and failed.
  WipedBlob blob{std::move(read.blob)};
  switch (read.status) {
    case CredentialPort::Status::not_found:
      return std::optional<std::string>();
    case CredentialPort::Status::failed:
      return std::unexpected(read.error);
    case CredentialPort::Status::ok:
      break;
  }
  auto text = utf8_from_utf16le(blob.bytes);
  if (!text) return std::unexpected(std::string("the stored value is not valid UTF-16 text"));
  return std::optional<std::string>(std::move(*text));
}

CredentialWrite WindowsSecretBackend::write_secret(std::string_view name, std::string_view value) {
  auto bytes = utf16le_bytes(value);
  if (!bytes) return std::unexpected(std::string("the value is not valid UTF-8 text"));
  WipedBlob blob{std::move(*bytes)};
  // The limit counts UTF-16 bytes, so an ASCII value of 100 bytes counts as 200.
  if (blob.bytes.size() > kMaxSecretUtf16Bytes)
    return std::unexpected(fmt::format(
        "the value is too long for the credential store ({} bytes in UTF-16, at most {})",
        blob.bytes.size(), kMaxSecretUtf16Bytes));
  // The entry name also serves as the credential's user name.
  auto done = port_->write(credential_target(name), utf16_of_ascii_or_utf8(name), blob.bytes);
  if (done.status != CredentialPort::Status::ok) return std::unexpected(done.error);
  return {};
}

std::expected<bool, std::string> WindowsSecretBackend::delete_secret(std::string_view name) {
  auto done = port_->remove(credential_target(name));
  switch (done.status) {
    case CredentialPort::Status::ok:
      // True when an entry was removed and false when none was stored; only a port failure is an
      // error.
      return true;
    case CredentialPort::Status::not_found:
      return false;
    case CredentialPort::Status::failed:
      break;
  }
  return std::unexpected(done.error);
}

}  // namespace zuli
