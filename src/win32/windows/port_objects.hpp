// What the Windows units of WindowsPort share: owning wrappers of kernel
// handles and COM interfaces behind the port's opaque references, the error
// texts of Windows error codes and the handle conversions. Windows only.
#pragma once

#include "win32/port.hpp"
#include "win32/text.hpp"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zuli::win32_detail {

// A kernel handle, closed with the last reference (pseudo handles are not).
struct KernelObject final : PortObject {
  KernelObject(HANDLE h, bool close) : handle(h), owned(close) {}
  ~KernelObject() override {
    if (owned && handle) CloseHandle(handle);
  }
  HANDLE handle;
  bool owned;
};

// A COM interface, released with the last reference.
template <typename I>
struct ComObject final : PortObject {
  explicit ComObject(I* p) : ptr(p) {}
  ~ComObject() override {
    if (ptr) ptr->Release();
  }
  I* ptr;
};

template <typename Ref>
HANDLE handle_of(const Ref& ref) {
  auto* object = dynamic_cast<KernelObject*>(ref.object.get());
  return object ? object->handle : nullptr;
}

template <typename I, typename Ref>
I* com_of(const Ref& ref) {
  auto* object = dynamic_cast<ComObject<I>*>(ref.object.get());
  return object ? object->ptr : nullptr;
}

template <typename Ref, typename I>
Ref com_ref(I* ptr) {
  return Ref{std::make_shared<ComObject<I>>(ptr)};
}

inline PortError error_from(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length && buffer) {
    text =
        utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
      text.pop_back();
  }
  if (buffer) LocalFree(buffer);
  if (text.empty()) text = "error " + std::to_string(code);
  return PortError{code, std::move(text)};
}

inline PortError last_error() {
  return error_from(GetLastError());
}
inline PortError hresult_error(HRESULT hr) {
  return error_from(static_cast<std::uint32_t>(hr));
}

inline HWND hwnd(WindowHandle window) {
  return reinterpret_cast<HWND>(window);
}
inline WindowHandle handle(HWND window) {
  return reinterpret_cast<WindowHandle>(window);
}
inline HKL hkl(KeyboardLayout layout) {
  return reinterpret_cast<HKL>(layout);
}

inline std::u16string from_wide(const wchar_t* text, std::size_t length) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

}  // namespace zuli::win32_detail
