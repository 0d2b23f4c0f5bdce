/*
 * Chooses the port at compile time: the Windows port on Windows, otherwise one that takes no
 * handles, so exclude_from_capture logs no_hwnd.
 */
#include "capture_exclusion/system/system_capture_affinity.hpp"

#ifdef _WIN32
#include "capture_exclusion/windows/windows_capture_affinity.hpp"
#endif

namespace zuli {
namespace {

#ifndef _WIN32
// A desktop whose windows are not Win32 windows.
class NoWin32CaptureAffinity final : public CaptureAffinityPort {
 public:
  bool takes_window_handles() const override { return false; }
  std::expected<void, std::uint32_t> exclude_window(std::uint64_t) override {
    // exclude_from_capture stops before calling this, because takes_window_handles is false.
    return std::unexpected(std::uint32_t{0});
  }
};
#endif

}  // namespace

std::shared_ptr<CaptureAffinityPort> make_system_capture_affinity() {
#ifdef _WIN32
  return make_windows_capture_affinity();
#else
  return std::make_shared<NoWin32CaptureAffinity>();
#endif
}

}  // namespace zuli
