#include "win32/windows/clipboard_port.hpp"

// windows.h comes first: the other Windows headers need its types.
#include <windows.h>

#include <cstring>

namespace zuli {

bool WindowsClipboardPort::open_clipboard() {
  return OpenClipboard(nullptr) != FALSE;
}

bool WindowsClipboardPort::close_clipboard() {
  return CloseClipboard() != FALSE;
}

bool WindowsClipboardPort::empty_clipboard() {
  return EmptyClipboard() != FALSE;
}

bool WindowsClipboardPort::unicode_text_available() {
  return IsClipboardFormatAvailable(CF_UNICODETEXT) != FALSE;
}

std::optional<std::u16string> WindowsClipboardPort::get_unicode_text() {
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (data == nullptr) return std::nullopt;
  const SIZE_T bytes = GlobalSize(data);
  const void* locked = GlobalLock(data);
  if (locked == nullptr) return std::nullopt;
  std::u16string units(bytes / sizeof(char16_t), u'\0');
  if (!units.empty()) std::memcpy(units.data(), locked, units.size() * sizeof(char16_t));
  GlobalUnlock(data);
  return units;
}

bool WindowsClipboardPort::set_unicode_text(std::u16string_view units) {
  const SIZE_T bytes = units.size() * sizeof(char16_t);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes == 0 ? sizeof(char16_t) : bytes);
  if (block == nullptr) return false;
  void* locked = GlobalLock(block);
  if (locked == nullptr) {
    GlobalFree(block);
    return false;
  }
  if (bytes != 0) std::memcpy(locked, units.data(), bytes);
  GlobalUnlock(block);
  // On success the clipboard owns the block.
  if (SetClipboardData(CF_UNICODETEXT, block) == nullptr) {
    GlobalFree(block);
    return false;
  }
  return true;
}

std::uint32_t WindowsClipboardPort::get_clipboard_sequence_number() {
  return static_cast<std::uint32_t>(GetClipboardSequenceNumber());
}

bool WindowsClipboardPort::impersonate_anonymous_token() {
  return ImpersonateAnonymousToken(GetCurrentThread()) != FALSE;
}

void WindowsClipboardPort::revert_to_self() {
  (void)RevertToSelf();
}

}  // namespace zuli
