// The Win32Port of a real Windows desktop: every method is the Windows call
// it is named after. Built on Windows only.
#pragma once

#include "win32/port.hpp"

namespace zuli {

class WindowsPort final : public Win32Port {
 public:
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
};

}  // namespace zuli
