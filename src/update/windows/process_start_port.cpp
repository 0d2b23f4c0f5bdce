// The ProcessStartPort of a real Windows computer: every method is the call it
// is named after. Built on Windows only.
#include "update/windows_installer.hpp"

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
// clang-format on

#include <string>

namespace zuli {
namespace {

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

class WindowsProcessStartPort final : public ProcessStartPort {
 public:
  std::expected<void, std::uint32_t> shell_execute(const std::string& file,
                                                   const std::string& parameters) override {
    // The shell may hand the start to COM objects: the calling thread needs an
    // apartment while it asks.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring wide_file = wide(file);
    const std::wstring wide_parameters = wide(parameters);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = wide_file.c_str();
    info.lpParameters = wide_parameters.empty() ? nullptr : wide_parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    const BOOL started = ShellExecuteExW(&info);
    const DWORD error = started ? ERROR_SUCCESS : GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    if (!started) return std::unexpected(static_cast<std::uint32_t>(error));
    return {};
  }

  void exit_process(std::uint32_t code) override { ExitProcess(static_cast<UINT>(code)); }
};

}  // namespace

std::shared_ptr<ProcessStartPort> make_windows_process_start_port() {
  return std::make_shared<WindowsProcessStartPort>();
}

}  // namespace zuli
