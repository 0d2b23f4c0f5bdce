/*
 * Applies capture exclusion to a shell window through a CaptureAffinityPort and only logs a
 * failure. The simulated port records handles instead of calling the system.
 */
#include "capture_exclusion/capture.hpp"

#include "shell/shell.hpp"
#include "util/log.hpp"

namespace zuli {
namespace {

constexpr std::string_view kCaptureTarget = "zuli_desktop_lib::capture::win";

}  // namespace

std::int32_t hresult_from_last_error(std::uint32_t code) {
  const auto as_signed = static_cast<std::int32_t>(code);
  // Zero and codes with the high bit set pass through unchanged; 5, for example, becomes
  // 0x80070005.
  if (as_signed <= 0) return as_signed;
  return static_cast<std::int32_t>(0x80070000u | (code & 0xFFFFu));
}

void exclude_from_capture(Shell& shell, std::string_view label, CaptureAffinityPort& port) {
  const auto handle = shell.window_native_handle(label);
  // A missing handle and a port that cannot use handles both end in the same no_hwnd log.
  if (!handle || !port.takes_window_handles()) {
    log::warn(kCaptureTarget, "event=capture_exclusion outcome=no_hwnd");
    return;
  }
  if (auto done = port.exclude_window(*handle); !done)
    log::warn(kCaptureTarget, "event=capture_exclusion outcome=failed error={}",
              hresult_from_last_error(done.error()));
}

std::expected<void, std::uint32_t> SimCaptureAffinity::exclude_window(std::uint64_t handle) {
  if (fail_with) return std::unexpected(*fail_with);
  excluded.push_back(handle);
  return {};
}

}  // namespace zuli
