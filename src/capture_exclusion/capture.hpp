// Keeping the program's private windows out of screen captures: the window
// stays on the monitor but is left out of every picture of the screen, the
// program's own and other software's. The operating system's side is a small
// port; a failure is logged and leaves the window capturable.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

namespace zuli {

class Shell;

class CaptureAffinityPort {
 public:
  virtual ~CaptureAffinityPort() = default;
  // Whether the shell's native window handles are Win32 window handles here.
  virtual bool takes_window_handles() const = 0;
  // SetWindowDisplayAffinity with WDA_EXCLUDEFROMCAPTURE; GetLastError on failure.
  virtual std::expected<void, std::uint32_t> exclude_window(std::uint64_t handle) = 0;
};

// The affinity that shows a window on the monitor and leaves it out of captures.
inline constexpr std::uint32_t kExcludeFromCapture = 0x11;

// GetLastError as an HRESULT: a code positive as a signed 32-bit number
// becomes 0x8007xxxx with its low 16 bits; any other value stays as it is.
std::int32_t hresult_from_last_error(std::uint32_t code);

// Excludes the window `label` (which must exist) from screen captures. Logs
// "event=capture_exclusion outcome=no_hwnd" without a Win32 handle, or
// "event=capture_exclusion outcome=failed error={}" with the HRESULT.
void exclude_from_capture(Shell& shell, std::string_view label, CaptureAffinityPort& port);

// A port that stands in for Windows: it takes every handle, records the
// handles it excluded and fails with `fail_with` while that is set.
class SimCaptureAffinity final : public CaptureAffinityPort {
 public:
  bool takes_window_handles() const override { return true; }
  std::expected<void, std::uint32_t> exclude_window(std::uint64_t handle) override;
  std::optional<std::uint32_t> fail_with;
  std::vector<std::uint64_t> excluded;
};

}  // namespace zuli
