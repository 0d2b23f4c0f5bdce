/*
 * Implements CredentialPort over the Windows Credential Manager's generic credentials. Each call
 * widens the UTF-16 target and maps the result: ERROR_NOT_FOUND becomes not_found, any other
 * failure becomes failed with the system's message in UTF-8, and success becomes ok. read copies
 * the blob out, then zeroes and frees the system's copy.
 */
#include "credentials/windows/windows_credential_port.hpp"

// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <string>

namespace zuli {
namespace {

std::wstring wide(std::u16string_view text) {
  // Each UTF-16 code unit is copied into a wchar_t, which is 16 bits on Windows, so surrogate
  // pairs pass through unchanged.
  return std::wstring(text.begin(), text.end());
}

// The system's own description of an error code, in UTF-8.
std::string describe(DWORD code) {
  wchar_t buffer[512] = {};
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                     buffer, static_cast<DWORD>(sizeof buffer / sizeof buffer[0]), nullptr);
  std::string text;
  if (length > 0) {
    // The first call measures the UTF-8 size, and the second converts into a buffer of exactly
    // that size.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0,
                                          nullptr, nullptr);
    if (bytes > 0) {
      text.resize(static_cast<std::size_t>(bytes));
      WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), bytes, nullptr,
                          nullptr);
    }
  }
  // System messages end with a line break, which is trimmed here; an unknown code or a failed
  // conversion leaves the text empty and falls back to the bare number.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

class WindowsCredentialPort final : public CredentialPort {
 public:
  Read read(std::u16string_view target) override {
    const std::wstring name = wide(target);
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
      const DWORD error = GetLastError();
      if (error == ERROR_NOT_FOUND) return {.status = Status::not_found, .blob = {}, .error = {}};
      return {.status = Status::failed, .blob = {}, .error = describe(error)};
    }
    Read result{.status = Status::ok, .blob = {}, .error = {}};
    if (credential->CredentialBlob != nullptr && credential->CredentialBlobSize > 0) {
      result.blob.assign(credential->CredentialBlob,
                         credential->CredentialBlob + credential->CredentialBlobSize);
      // The secret is wiped in the system's buffer before CredFree releases it.
      SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    }
    CredFree(credential);
    return result;
  }

  Done write(std::u16string_view target, std::u16string_view user,
             std::span<const std::uint8_t> blob) override {
    std::wstring name = wide(target);
    std::wstring user_name = wide(user);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = name.data();
    credential.UserName = user_name.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = const_cast<LPBYTE>(blob.data());
    // Local-machine persistence keeps the credential for later logon sessions on this computer.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    if (!CredWriteW(&credential, 0))
      return {.status = Status::failed, .error = describe(GetLastError())};
    return {.status = Status::ok, .error = {}};
  }

  Done remove(std::u16string_view target) override {
    const std::wstring name = wide(target);
    if (!CredDeleteW(name.c_str(), CRED_TYPE_GENERIC, 0)) {
      const DWORD error = GetLastError();
      // A missing credential is reported as not_found rather than failed, so deleting an absent
      // entry is not an error.
      if (error == ERROR_NOT_FOUND) return {.status = Status::not_found, .error = {}};
      return {.status = Status::failed, .error = describe(error)};
    }
    return {.status = Status::ok, .error = {}};
  }
};

}  // namespace

std::shared_ptr<CredentialPort> make_windows_credential_port() {
  return std::make_shared<WindowsCredentialPort>();
}

}  // namespace zuli
