// Win32Port: the Windows calls the desktop platform makes, one method per
// Win32 or UI Automation call, with the inputs, outputs and failures of the
// real call. The real port forwards to Windows; SimDesktop simulates a desktop.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace zuli {

// A failed call: the system's error code (GetLastError or an HRESULT) and its text.
struct PortError {
  std::uint32_t code = 0;
  std::string text{};
};

template <typename T>
using PortResult = std::expected<T, PortError>;

using WindowHandle = std::uintptr_t;    // HWND; 0 is the null window
using KeyboardLayout = std::uintptr_t;  // HKL

// Something the port handed out that must be released (a kernel handle, a COM
// interface). The last copy of its reference releases it.
class PortObject {
 public:
  virtual ~PortObject() = default;
};

template <typename Tag>
struct PortRef {
  std::shared_ptr<PortObject> object{};
  explicit operator bool() const { return object != nullptr; }
};

using ProcessHandle = PortRef<struct ProcessTag>;
using TokenHandle = PortRef<struct TokenTag>;
using UiaClient = PortRef<struct UiaClientTag>;
using UiaElement = PortRef<struct UiaElementTag>;
using UiaValuePattern = PortRef<struct UiaValuePatternTag>;
using UiaTextPattern = PortRef<struct UiaTextPatternTag>;
using UiaTextRange = PortRef<struct UiaTextRangeTag>;
using UiaTreeWalker = PortRef<struct UiaTreeWalkerTag>;
using WaitableTimer = PortRef<struct WaitableTimerTag>;

struct ThreadProcessId {
  std::uint32_t thread_id = 0;   // 0 when the window is gone
  std::uint32_t process_id = 0;  // 0 when the window is gone
};

// What GetGUIThreadInfo tells about a thread.
struct GuiThreadInfo {
  WindowHandle focus = 0;  // hwndFocus
  WindowHandle caret = 0;  // hwndCaret
};

// One entry of a Toolhelp process snapshot.
struct ProcessEntry {
  std::uint32_t process_id = 0;
  std::uint32_t parent_process_id = 0;
  std::u16string exe_file{};  // szExeFile
};

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// A runtime id as UI Automation hands it out: a SAFEARRAY with its shape.
struct RuntimeIdArray {
  std::uint32_t dimensions = 1;
  std::uint32_t element_bytes = 4;
  std::vector<std::int32_t> values{};
};

// A VARIANT as far as the platform reads them: empty, a boolean, a 32-bit
// integer, or an object (UI Automation answers "mixed" or "not supported" that way).
struct VariantObject {
  bool operator==(const VariantObject&) const = default;
};
using UiaVariant = std::variant<std::monostate, bool, std::int32_t, VariantObject>;

// One injected input record (INPUT): keyboard or mouse.
struct InputEvent {
  enum class Type : std::uint8_t { mouse = 0, keyboard = 1 };
  Type type = Type::keyboard;
  // Keyboard: wVk, wScan, dwFlags. Mouse: dwFlags, mouseData (dx, dy stay 0).
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;
  std::int32_t mouse_data = 0;
  bool operator==(const InputEvent&) const = default;
};

class Win32Port {
 public:
  virtual ~Win32Port() = default;

  // ---- Windows, threads and processes ----
  virtual WindowHandle get_foreground_window() = 0;
  // GetWindowThreadProcessId; zeros when the window does not exist.
  virtual ThreadProcessId get_window_thread_process_id(WindowHandle window) = 0;
  // GetClassNameW into a buffer of buffer_units; empty when the call fails.
  virtual std::u16string get_class_name(WindowHandle window, std::size_t buffer_units) = 0;
  // GetWindowTextW into a buffer of buffer_units (at most buffer_units - 1 units
  // come back); empty when there is no title or the call fails.
  virtual std::u16string get_window_text(WindowHandle window, std::size_t buffer_units) = 0;
  // GetWindowLongW(GWL_STYLE); 0 when the call fails.
  virtual std::uint32_t get_window_style(WindowHandle window) = 0;
  // GetGUIThreadInfo; none when the call fails.
  virtual std::optional<GuiThreadInfo> get_gui_thread_info(std::uint32_t thread_id) = 0;
  virtual std::uint32_t get_current_process_id() = 0;
  virtual std::uint32_t get_current_thread_id() = 0;
  // GetCurrentProcess: the pseudo handle of the program's own process.
  virtual ProcessHandle get_current_process() = 0;
  virtual PortResult<ProcessHandle> open_process(std::uint32_t process_id,
                                                 std::uint32_t desired_access) = 0;
  virtual PortResult<std::u16string> query_full_process_image_name(const ProcessHandle& process,
                                                                   std::size_t buffer_units) = 0;
  // GetProcessTimes: the creation time as a 64-bit FILETIME value.
  virtual PortResult<std::uint64_t> get_process_creation_time(const ProcessHandle& process) = 0;
  // OpenProcessToken with TOKEN_QUERY.
  virtual PortResult<TokenHandle> open_process_token(const ProcessHandle& process) = 0;
  // GetTokenInformation(TokenElevation): TokenIsElevated != 0.
  virtual PortResult<bool> get_token_elevation(const TokenHandle& token) = 0;
  // CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS) walked with Process32FirstW/NextW.
  virtual PortResult<std::vector<ProcessEntry>> process_snapshot() = 0;
  virtual PortResult<ScreenPoint> get_cursor_pos() = 0;

  // ---- Input ----
  // SendInput of all events in one call; answers how many were injected.
  virtual std::uint32_t send_input(std::span<const InputEvent> events) = 0;
  // GetAsyncKeyState: the high bit (0x8000) is set while the key is down.
  virtual std::int16_t get_async_key_state(std::int32_t vk) = 0;
  // GetKeyState of the calling thread: the low bit is the toggle state.
  virtual std::int16_t get_key_state(std::int32_t vk) = 0;
  // MapVirtualKeyW in the calling thread's layout; 0 when there is no mapping.
  virtual std::uint32_t map_virtual_key(std::uint32_t code, std::uint32_t map_type) = 0;
  virtual std::uint32_t map_virtual_key_ex(std::uint32_t code, std::uint32_t map_type,
                                           KeyboardLayout layout) = 0;
  // VkKeyScanExW: virtual key in the low byte, shift state in the high byte; -1 for none.
  virtual std::int16_t vk_key_scan_ex(char16_t c, KeyboardLayout layout) = 0;
  // ToUnicodeEx: the result (units written, -1 for a dead key, 0 for none) and the units.
  struct ToUnicodeResult {
    std::int32_t result = 0;
    std::u16string units{};
  };
  virtual ToUnicodeResult to_unicode_ex(std::uint32_t vk, std::uint32_t scan,
                                        const std::array<std::uint8_t, 256>& key_state,
                                        std::int32_t buffer_units, std::uint32_t flags,
                                        KeyboardLayout layout) = 0;
  virtual KeyboardLayout get_keyboard_layout(std::uint32_t thread_id) = 0;
  virtual bool attach_thread_input(std::uint32_t attach_from, std::uint32_t attach_to,
                                   bool attach) = 0;
  virtual WindowHandle imm_get_default_ime_wnd(WindowHandle window) = 0;
  // SendMessageTimeoutW; the message's result, none when the call failed or timed out.
  virtual std::optional<std::intptr_t> send_message_timeout(
      WindowHandle window, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam,
      std::uint32_t flags, std::uint32_t timeout_ms) = 0;
  virtual bool set_cursor_pos(std::int32_t x, std::int32_t y) = 0;
  virtual std::int32_t get_system_metrics(std::int32_t index) = 0;

  // ---- Timers ----
  // CreateWaitableTimerExW without attributes or name, with
  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION and TIMER_ALL_ACCESS.
  virtual PortResult<WaitableTimer> create_high_resolution_timer() = 0;
  // SetWaitableTimer: due time in 100 ns units (negative: relative to now), no
  // period, no completion routine.
  virtual PortResult<void> set_waitable_timer(const WaitableTimer& timer,
                                              std::int64_t due_time_100ns) = 0;
  // WaitForSingleObject(timer, INFINITE); fails unless the timer was signalled.
  virtual PortResult<void> wait_for_timer(const WaitableTimer& timer) = 0;
  // Sleep.
  virtual void sleep(std::uint32_t ms) = 0;

  // ---- UI Automation ----
  // CoInitializeEx (multithreaded, result ignored) and CoCreateInstance of
  // CUIAutomation for IUIAutomation, on the calling thread.
  virtual PortResult<UiaClient> uia_create_client() = 0;
  // IUIAutomation2 put_ConnectionTimeout / put_TransactionTimeout; fails with
  // E_NOINTERFACE when the client is first-generation only.
  virtual PortResult<void> uia_set_connection_timeout(const UiaClient& client,
                                                      std::uint32_t timeout_ms) = 0;
  virtual PortResult<void> uia_set_transaction_timeout(const UiaClient& client,
                                                       std::uint32_t timeout_ms) = 0;
  // GetFocusedElement / ElementFromPoint; none when the call succeeds without an element.
  virtual PortResult<std::optional<UiaElement>> uia_get_focused_element(
      const UiaClient& client) = 0;
  virtual PortResult<std::optional<UiaElement>> uia_element_from_point(const UiaClient& client,
                                                                       ScreenPoint point) = 0;
  virtual PortResult<RuntimeIdArray> uia_get_runtime_id(const UiaElement& element) = 0;
  virtual PortResult<std::uint32_t> uia_get_process_id(const UiaElement& element) = 0;
  virtual PortResult<std::int32_t> uia_get_control_type(const UiaElement& element) = 0;
  virtual PortResult<bool> uia_get_is_password(const UiaElement& element) = 0;
  // GetCurrentPatternAs(ValuePattern); none when the element has no value pattern.
  virtual PortResult<std::optional<UiaValuePattern>> uia_get_value_pattern(
      const UiaElement& element) = 0;
  virtual PortResult<bool> uia_value_is_read_only(const UiaValuePattern& pattern) = 0;
  virtual PortResult<std::u16string> uia_get_aria_properties(const UiaElement& element) = 0;
  virtual PortResult<WindowHandle> uia_get_native_window(const UiaElement& element) = 0;
  virtual PortResult<bool> uia_has_keyboard_focus(const UiaElement& element) = 0;
  // GetCurrentPatternAs(TextPattern); none when the element has no text pattern.
  virtual PortResult<std::optional<UiaTextPattern>> uia_get_text_pattern(
      const UiaElement& element) = 0;
  virtual PortResult<UiaTextRange> uia_text_document_range(const UiaTextPattern& pattern) = 0;
  virtual PortResult<UiaVariant> uia_range_get_attribute(const UiaTextRange& range,
                                                         std::int32_t attribute_id) = 0;
  // get_RawViewWalker and its steps; none when there is no such element.
  virtual PortResult<UiaTreeWalker> uia_raw_view_walker(const UiaClient& client) = 0;
  virtual PortResult<std::optional<UiaElement>> uia_walker_parent(const UiaTreeWalker& walker,
                                                                  const UiaElement& element) = 0;
  virtual PortResult<std::optional<UiaElement>> uia_walker_first_child(
      const UiaTreeWalker& walker, const UiaElement& element) = 0;
  virtual PortResult<std::optional<UiaElement>> uia_walker_next_sibling(
      const UiaTreeWalker& walker, const UiaElement& element) = 0;
};

// The port of this operating system: the real Windows port on Windows, an
// empty simulated desktop elsewhere.
std::shared_ptr<Win32Port> make_system_port();

}  // namespace zuli
