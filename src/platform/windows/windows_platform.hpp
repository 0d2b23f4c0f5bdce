// WindowsPlatform: the Platform of Windows, calling Windows only through a
// Win32Port. The state the platform keeps for the whole run (a UI Automation
// client per thread, the Chromium first-seen list, the program's own
// elevation) lives in the object; the program makes one and shares it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input_clock/input_clock.hpp"
#include "platform/platform.hpp"
#include "pointer_smooth/pointer_smoothing.hpp"
#include "util/clock.hpp"
#include "win32/port.hpp"

namespace zuli {

// Where the Windows platform's log lines go.
inline constexpr std::string_view kWindowsPlatformLog = "zuli_desktop_lib::inserter::windows";

// What the focus probe found: no target at all (none), or the process in front
// with the kind of text target, if any.
struct ProbedTarget {
  std::optional<std::vector<std::int32_t>> element_id{};
  std::uint32_t process_id = 0;
  std::optional<TargetKind> kind{};
  bool operator==(const ProbedTarget&) const = default;
};
using TargetProbe = std::optional<ProbedTarget>;

class WindowsPlatform final : public Platform {
 public:
  // Without an input clock or a smoothing slot the platform makes its own (on
  // `clock`, with the thread "pointer-smooth").
  WindowsPlatform(std::shared_ptr<Win32Port> port, std::shared_ptr<const Clock> clock,
                  std::shared_ptr<InputClockState> input_clock = nullptr,
                  std::shared_ptr<PointerSmoothing> smoothing = nullptr);
  ~WindowsPlatform() override;

  bool accessibility_granted() override { return true; }
  void request_accessibility() override {}
  FocusTarget focused_target() override;
  WindowHandle foreground_window() override;
  std::optional<std::vector<std::int32_t>> focused_element() override;
  std::optional<std::string> foreground_app_id() override;
  std::optional<std::string> foreground_window_title() override;
  std::optional<bool> enter_target_state() override;
  std::optional<bool> pointer_target_clickable() override;
  TypeOutcome type_into(const FocusTarget& target, std::string_view text) override;
  TypeOutcome retype_into(const FocusTarget& target, std::uint64_t erase,
                          std::string_view text) override;
  TypeReport type_into_reported(const FocusTarget& target, std::string_view text) override;
  TypeReport retype_into_reported(const FocusTarget& target, std::uint64_t erase,
                                  std::string_view text) override;
  bool send_input(const InputAction& action) override;
  bool handles_slide_keys() override { return false; }
  std::uint8_t handle_slide_key(std::uint8_t, Clock::Mono) override { return 0; }
  void ink_changed() override {}

  // The focus probe. `wait`: during a Chromium warm-up, poll for the page's
  // accessibility instead of answering at once; `record_element`: read the
  // focused element's runtime id into the answer.
  TargetProbe probe_target(bool wait, bool record_element);

  // Helpers shared by the probe and typing.
  std::string process_exe_name(std::uint32_t process_id);
  bool has_console_host_child(std::uint32_t process_id);
  std::optional<bool> is_elevated(const ProcessHandle& process);

  // The pointer mover that pointer smoothing calls: moves the cursor by the
  // rounded sum of this and the carried fractions, inside the virtual screen.
  bool set_cursor_position(double dx, double dy);
  // A left button down (true) or up (false) in one SendInput; true when it went in.
  bool send_input_action(bool down);
  // The events an action injects (held modifiers released first for keys).
  std::vector<InputEvent> input_action_events(const InputAction& action);

  InputClockState& input_clock() { return *input_clock_; }
  PointerSmoothing& pointer_smoothing() { return *smoothing_; }

  static constexpr std::size_t chromium_list_max = 32;
  // Longest erase a typing takes; larger counts are refused.
  static constexpr std::uint64_t max_erase = 1u << 20;
  std::size_t chromium_list_size() const;

 private:
  struct ImeRestore {
    std::chrono::nanoseconds delay{};
    WindowHandle ime_window = 0;
    std::uint32_t mode = 0;
  };
  struct KeyboardTarget {
    KeyboardLayout layout = 0;
    std::optional<ImeRestore> restore;
  };
  // Carried fractions of set_cursor_position, shared with the smoothing record.
  struct CursorMover {
    std::shared_ptr<Win32Port> port;
    std::mutex lock;
    double carried_x = 0;
    double carried_y = 0;
    bool move(double dx, double dy);
  };

  TypeOutcome type_keys(std::uint32_t expected_process_id, std::uint64_t erase,
                        std::string_view text);
  TypeReport report(const FocusTarget& target, std::uint64_t erase, std::string_view text);
  bool wait_modifiers_released();
  std::optional<KeyboardTarget> keyboard_layout_of_target(std::uint32_t process_id,
                                                          std::uint64_t erase, std::size_t chars,
                                                          bool may_switch_ime);
  void restore_input_method(const ImeRestore& restore);
  std::vector<InputEvent> held_modifier_releases();
  bool inject(const std::vector<InputEvent>& events);
  PointerRelease release_callback();

  struct ChromiumSeen {
    std::uint32_t process_id = 0;
    std::uint64_t creation_time = 0;
    Clock::Mono first_seen{};
  };

  std::optional<UiaClient> uia_client();
  bool program_elevated();
  std::optional<TargetKind> uia_focus_facts(std::uint32_t process_id, std::uint32_t thread_id,
                                            bool record_element,
                                            std::optional<std::vector<std::int32_t>>& element_id,
                                            std::optional<UiaElement>& bare_element,
                                            std::int32_t& bare_control, bool& bare_password);
  std::optional<TargetKind> bare_window_test(const UiaElement& element, std::int32_t control,
                                             bool password, WindowHandle foreground,
                                             const std::string& class_name);
  Clock::Mono chromium_deadline(std::uint32_t process_id);
  std::optional<std::vector<std::int32_t>> read_runtime_id(const UiaElement& element);
  std::optional<bool> value_read_only(const UiaElement& element);

  std::shared_ptr<Win32Port> port_{};
  std::shared_ptr<const Clock> clock_{};
  const std::uint64_t serial_{};  // tells this platform's per-thread clients apart
  std::shared_ptr<InputClockState> input_clock_;
  std::shared_ptr<PointerSmoothing> smoothing_;
  std::shared_ptr<CursorMover> cursor_;

  std::once_flag elevation_once_{};
  bool elevated_ = false;

  mutable std::mutex chromium_lock_{};
  std::deque<ChromiumSeen> chromium_seen_{};
};

}  // namespace zuli
