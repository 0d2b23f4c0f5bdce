// The capture affinity of a real Windows desktop. Built on Windows only.
#include <windows.h>

#include <cstdint>

#include "capture_exclusion/capture.hpp"
#include "capture_exclusion/windows/windows_capture_affinity.hpp"

namespace zuli {
namespace {

// The real port turns the shell's 64-bit handle back into an HWND and sets the
// exclude-from-capture affinity on it.
class WindowsCaptureAffinity final : public CaptureAffinityPort {
 public:
  bool takes_window_handles() const override { return true; }
  std::expected<void, std::uint32_t> exclude_window(std::uint64_t handle) override {
    HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
    // A nonzero result means success. On failure GetLastError is read at once and passed up raw
    // for exclude_from_capture to turn into an HRESULT.
    if (SetWindowDisplayAffinity(window, kExcludeFromCapture)) return {};
    return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
  }
};

}  // namespace

// Each call makes a new port.
std::shared_ptr<CaptureAffinityPort> make_windows_capture_affinity() {
  return std::make_shared<WindowsCaptureAffinity>();
}

}  // namespace zuli
