// SimDesktop: a scriptable Windows desktop behind Win32Port. A test describes
// the processes, windows and the focused UI Automation element, makes any read
// fail, and lets time pass on its clock; the desktop answers as Windows would.
//
//   SimDesktop desk(clock);
//   desk.add_process({.pid = 40, .image_path = R"(C:\Windows\notepad.exe)"});
//   desk.add_window({.handle = 0x10, .class_name = "Notepad", .pid = 40, .thread_id = 41});
//   desk.set_foreground(0x10);
//   desk.focus(desk.add_element({.control_type = win32::uia_edit, .pid = 40,
//                                .value_read_only = false}));
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "util/clock.hpp"
#include "win32/constants.hpp"
#include "win32/port.hpp"

namespace zuli {

struct SimProcess {
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  std::string image_path{};                        // full path; its last part is the executable
  std::optional<bool> elevated = false;            // none: the token cannot be opened
  bool can_open = true;                            // OpenProcess succeeds
  bool image_readable = true;                      // QueryFullProcessImageNameW succeeds
  std::optional<std::uint64_t> creation_time = 1;  // none: GetProcessTimes fails
};

struct SimWindow {
  WindowHandle handle = 0;
  std::string class_name{};
  std::string title{};  // UTF-8
  std::uint32_t pid = 0;
  std::uint32_t thread_id = 0;
  std::uint32_t style = 0;  // GWL_STYLE
};

// A read of a UI Automation element (or of its patterns) that can be made to fail.
enum class SimRead : std::uint8_t {
  runtime_id,
  process_id,
  control_type,
  is_password,
  value_pattern,
  value_read_only,
  aria_properties,
  native_window,
  keyboard_focus,
  text_pattern,
  document_range,
  range_attribute,
  parent,
  first_child,
  next_sibling,
};

using SimElementId = int;

struct SimElement {
  std::int32_t control_type = win32::uia_pane;
  std::uint32_t pid = 0;
  std::vector<std::int32_t> runtime_id{};  // empty: {42, element id}
  std::uint32_t runtime_id_dimensions = 1;
  std::uint32_t runtime_id_element_bytes = 4;
  bool password = false;
  std::optional<bool> value_read_only{};  // none: no value pattern
  std::string aria_properties{};
  WindowHandle native_window = 0;
  bool keyboard_focus = true;
  std::optional<UiaVariant> text_read_only{};  // none: no text pattern
  std::set<SimRead> failing{};
};

// Keyboard layouts the simulated desktop knows: US English, and German with
// AltGr characters ('@' is AltGr+Q) and a dead key ('\u00B4').
inline constexpr KeyboardLayout sim_layout_us = 0x04090409;
inline constexpr KeyboardLayout sim_layout_de = 0x04070407;

// The input method of a window: its own window and its conversion mode.
struct SimInputMethod {
  WindowHandle window = 0;
  std::uint32_t mode = 0;
  bool refuse_switch = false;  // takes a new mode without complaint and keeps the old one
  bool fail_read = false;      // IMC_GETCONVERSIONMODE times out
  int sets_allowed = -1;       // after this many IMC_SETCONVERSIONMODE calls they time out
};

// One SendInput call: the events given and how many went in.
struct SimInputCall {
  std::vector<InputEvent> events{};
  std::uint32_t injected = 0;
};

class SimDesktop final : public Win32Port {
 public:
  explicit SimDesktop(std::shared_ptr<const Clock> clock = system_clock());

  // ---- Describing the desktop ----
  // The program's own process (pid 1, not elevated, unless replaced).
  void set_own_process(SimProcess process);
  std::uint32_t own_pid() const;
  void add_process(SimProcess process);
  SimProcess& process(std::uint32_t pid);
  void add_window(SimWindow window);
  SimWindow& window(WindowHandle handle);
  void set_foreground(WindowHandle handle);
  // GetGUIThreadInfo of a thread; none makes the call fail (the default).
  void set_gui_thread(std::uint32_t thread_id, std::optional<GuiThreadInfo> info);
  // An element; children are listed in the order they are added to a parent.
  SimElementId add_element(SimElement element, std::optional<SimElementId> parent = std::nullopt);
  SimElement& element(SimElementId id);
  // The focused element from now on (none: no element has the focus).
  void focus(std::optional<SimElementId> id);
  // The focused element from a later moment on, e.g. accessibility that a
  // browser turns on a while after its window appears.
  void focus_after(std::chrono::nanoseconds delay, std::optional<SimElementId> id);
  void set_pointer(ScreenPoint point);
  void set_element_at_pointer(std::optional<SimElementId> id);

  // ---- Keyboard, input method and pointer ----
  // A key held down from `from` until `until` (none: for good), counted from now.
  void hold_key(std::uint16_t vk, std::chrono::nanoseconds from = {},
                std::optional<std::chrono::nanoseconds> until = std::nullopt);
  void set_caps_lock(bool on);
  void set_thread_layout(std::uint32_t thread_id, KeyboardLayout layout);  // default US
  void set_input_method(WindowHandle target_window, SimInputMethod input_method);
  // The user (or the application) switches the input method's mode later on.
  void set_input_method_mode_after(std::chrono::nanoseconds delay, std::uint32_t mode);
  std::uint32_t input_method_mode();
  std::vector<std::uint32_t> input_method_modes_set() const;
  void set_virtual_screen(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
  ScreenPoint pointer() const;

  std::optional<std::uint32_t> accept_events;  // SendInput takes at most this many per call
  bool keep_input_record = true;               // false: SendInput calls are not kept
  bool fail_attach = false;
  bool fail_set_cursor = false;

  std::vector<SimInputCall> input_calls() const;
  std::vector<InputEvent> injected_events() const;  // every event that went in, in order
  // Whether the left button is down after the mouse events that went in.
  bool left_button_down() const;
  // Every position SetCursorPos moved the pointer to, in order.
  std::vector<ScreenPoint> pointer_path() const;
  // High-resolution waitable timers: creation fails while set; the relative
  // due times they were set to (100 ns units), in order. A wait sleeps on the
  // desktop's clock for the due time, and so does Sleep.
  bool fail_timer = false;
  std::vector<std::int64_t> timer_due_times() const;
  int sleep_calls() const;
  // AttachThreadInput calls: (to thread, attach) in order.
  std::vector<std::pair<std::uint32_t, bool>> attachments() const;

  // ---- Failures of whole calls ----
  bool fail_uia_client = false;          // CoCreateInstance fails
  bool second_generation_client = true;  // the client offers the timeouts
  bool fail_focused_element = false;
  bool fail_element_from_point = false;
  bool fail_walker = false;
  bool fail_snapshot = false;
  bool fail_cursor_pos = false;

  // ---- What happened ----
  int uia_calls() const;            // every UI Automation call, client creation included
  int uia_clients_created() const;  // successful creations
  std::vector<std::uint32_t> client_timeouts_ms() const;  // timeouts set, in order

  const Clock& clock() const { return *clock_; }

  // ---- Win32Port ----
  WindowHandle get_foreground_window() override;
  ThreadProcessId get_window_thread_process_id(WindowHandle window) override;
  std::u16string get_class_name(WindowHandle window, std::size_t buffer_units) override;
  std::u16string get_window_text(WindowHandle window, std::size_t buffer_units) override;
  std::uint32_t get_window_style(WindowHandle window) override;
  std::optional<GuiThreadInfo> get_gui_thread_info(std::uint32_t thread_id) override;
  std::uint32_t get_current_process_id() override;
  std::uint32_t get_current_thread_id() override;
  ProcessHandle get_current_process() override;
  PortResult<ProcessHandle> open_process(std::uint32_t process_id,
                                         std::uint32_t desired_access) override;
  PortResult<std::u16string> query_full_process_image_name(const ProcessHandle& process,
                                                           std::size_t buffer_units) override;
  PortResult<std::uint64_t> get_process_creation_time(const ProcessHandle& process) override;
  PortResult<TokenHandle> open_process_token(const ProcessHandle& process) override;
  PortResult<bool> get_token_elevation(const TokenHandle& token) override;
  PortResult<std::vector<ProcessEntry>> process_snapshot() override;
  PortResult<ScreenPoint> get_cursor_pos() override;

  std::uint32_t send_input(std::span<const InputEvent> events) override;
  std::int16_t get_async_key_state(std::int32_t vk) override;
  std::int16_t get_key_state(std::int32_t vk) override;
  std::uint32_t map_virtual_key(std::uint32_t code, std::uint32_t map_type) override;
  std::uint32_t map_virtual_key_ex(std::uint32_t code, std::uint32_t map_type,
                                   KeyboardLayout layout) override;
  std::int16_t vk_key_scan_ex(char16_t c, KeyboardLayout layout) override;
  ToUnicodeResult to_unicode_ex(std::uint32_t vk, std::uint32_t scan,
                                const std::array<std::uint8_t, 256>& key_state,
                                std::int32_t buffer_units, std::uint32_t flags,
                                KeyboardLayout layout) override;
  KeyboardLayout get_keyboard_layout(std::uint32_t thread_id) override;
  bool attach_thread_input(std::uint32_t attach_from, std::uint32_t attach_to,
                           bool attach) override;
  WindowHandle imm_get_default_ime_wnd(WindowHandle window) override;
  std::optional<std::intptr_t> send_message_timeout(WindowHandle window, std::uint32_t message,
                                                    std::uintptr_t wparam, std::intptr_t lparam,
                                                    std::uint32_t flags,
                                                    std::uint32_t timeout_ms) override;
  bool set_cursor_pos(std::int32_t x, std::int32_t y) override;
  std::int32_t get_system_metrics(std::int32_t index) override;

  PortResult<WaitableTimer> create_high_resolution_timer() override;
  PortResult<void> set_waitable_timer(const WaitableTimer& timer,
                                      std::int64_t due_time_100ns) override;
  PortResult<void> wait_for_timer(const WaitableTimer& timer) override;
  void sleep(std::uint32_t ms) override;

  PortResult<UiaClient> uia_create_client() override;
  PortResult<void> uia_set_connection_timeout(const UiaClient& client,
                                              std::uint32_t timeout_ms) override;
  PortResult<void> uia_set_transaction_timeout(const UiaClient& client,
                                               std::uint32_t timeout_ms) override;
  PortResult<std::optional<UiaElement>> uia_get_focused_element(const UiaClient& client) override;
  PortResult<std::optional<UiaElement>> uia_element_from_point(const UiaClient& client,
                                                               ScreenPoint point) override;
  PortResult<RuntimeIdArray> uia_get_runtime_id(const UiaElement& element) override;
  PortResult<std::uint32_t> uia_get_process_id(const UiaElement& element) override;
  PortResult<std::int32_t> uia_get_control_type(const UiaElement& element) override;
  PortResult<bool> uia_get_is_password(const UiaElement& element) override;
  PortResult<std::optional<UiaValuePattern>> uia_get_value_pattern(
      const UiaElement& element) override;
  PortResult<bool> uia_value_is_read_only(const UiaValuePattern& pattern) override;
  PortResult<std::u16string> uia_get_aria_properties(const UiaElement& element) override;
  PortResult<WindowHandle> uia_get_native_window(const UiaElement& element) override;
  PortResult<bool> uia_has_keyboard_focus(const UiaElement& element) override;
  PortResult<std::optional<UiaTextPattern>> uia_get_text_pattern(
      const UiaElement& element) override;
  PortResult<UiaTextRange> uia_text_document_range(const UiaTextPattern& pattern) override;
  PortResult<UiaVariant> uia_range_get_attribute(const UiaTextRange& range,
                                                 std::int32_t attribute_id) override;
  PortResult<UiaTreeWalker> uia_raw_view_walker(const UiaClient& client) override;
  PortResult<std::optional<UiaElement>> uia_walker_parent(const UiaTreeWalker& walker,
                                                          const UiaElement& element) override;
  PortResult<std::optional<UiaElement>> uia_walker_first_child(const UiaTreeWalker& walker,
                                                               const UiaElement& element) override;
  PortResult<std::optional<UiaElement>> uia_walker_next_sibling(const UiaTreeWalker& walker,
                                                                const UiaElement& element) override;

 private:
  struct Node {
    SimElement element{};
    std::optional<SimElementId> parent{};
    std::vector<SimElementId> children{};
  };
  struct FocusChange {
    Clock::Mono at{};
    std::optional<SimElementId> id{};
  };

  const SimWindow* find_window(WindowHandle handle) const;
  const SimProcess* find_process(std::uint32_t pid) const;
  // The element behind a handle, or the failure a read of `read` gives.
  PortResult<const Node*> node_for(SimElementId id, std::optional<SimRead> read) const;
  UiaElement element_ref(SimElementId id) const;

  struct HeldKey {
    std::uint16_t vk = 0;
    Clock::Mono from{};
    std::optional<Clock::Mono> until{};
  };
  bool key_down(std::uint16_t vk) const;
  void apply_input_method_changes();

  std::shared_ptr<const Clock> clock_{};
  mutable std::mutex lock_{};
  std::vector<HeldKey> held_{};
  bool caps_lock_ = false;
  std::map<std::uint32_t, KeyboardLayout> layouts_{};
  std::map<WindowHandle, SimInputMethod> input_methods_{};  // by target window
  std::vector<std::pair<Clock::Mono, std::uint32_t>> input_method_changes_{};
  std::vector<std::uint32_t> input_method_sets_{};
  std::vector<SimInputCall> input_calls_{};
  std::vector<std::pair<std::uint32_t, bool>> attachments_{};
  std::array<std::int32_t, 4> virtual_screen_{0, 0, 1920, 1080};
  SimProcess own_{};
  std::map<std::uint32_t, SimProcess> processes_{};
  std::map<WindowHandle, SimWindow> windows_{};
  std::map<std::uint32_t, std::optional<GuiThreadInfo>> threads_{};
  std::vector<Node> nodes_{};
  std::vector<FocusChange> focus_{};
  WindowHandle foreground_ = 0;
  ScreenPoint pointer_{};
  std::vector<ScreenPoint> pointer_path_{};
  bool left_button_down_ = false;
  std::vector<std::int64_t> timer_due_times_{};
  int sleep_calls_ = 0;
  std::optional<SimElementId> at_pointer_{};
  int uia_calls_ = 0;
  int uia_clients_ = 0;
  std::vector<std::uint32_t> timeouts_{};
};

}  // namespace zuli
