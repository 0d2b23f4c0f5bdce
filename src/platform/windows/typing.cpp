// Typing into the focused application: probe, check, build every key event,
// inject them with one SendInput call.
#include <algorithm>
#include <limits>

#include "platform/windows/windows_platform.hpp"
#include "util/log.hpp"
#include "win32/constants.hpp"
#include "win32/text.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;

constexpr auto modifier_poll = 25ms;
constexpr auto modifier_deadline = 500ms;
constexpr std::uint32_t ime_timeout_ms = 100;
constexpr std::uint32_t ime_native_bits = 0x1B;  // native, katakana, full shape, roman
constexpr std::uint16_t shift_scan = 0x2A;

bool is_line_break(char32_t c) {
  return c == U'\n' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}
bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Line breaks become Enter in a multi-line target and spaces elsewhere; other
// control characters become spaces.
std::u32string normalise(std::u32string_view text, TargetKind kind) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (is_line_break(c)) {
      if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
      out += kind == TargetKind::MultiLine ? U'\n' : U' ';
    } else if (is_control(c)) {
      out += U' ';
    } else {
      out += c;
    }
  }
  return out;
}

InputEvent key(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags = 0) {
  return InputEvent{.type = InputEvent::Type::keyboard, .vk = vk, .scan = scan, .flags = flags};
}

void press(std::vector<InputEvent>& events, std::uint16_t vk, std::uint16_t scan) {
  events.push_back(key(vk, scan));
  events.push_back(key(vk, scan, win32::keyeventf_keyup));
}

void unicode_events(std::vector<InputEvent>& events, char32_t c) {
  auto unit_pair = [&](char16_t unit) {
    events.push_back(key(0, unit, win32::keyeventf_unicode));
    events.push_back(key(0, unit, win32::keyeventf_unicode | win32::keyeventf_keyup));
  };
  if (c >= 0x10000) {
    c -= 0x10000;
    unit_pair(static_cast<char16_t>(0xD800 + (c >> 10)));
    unit_pair(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    unit_pair(static_cast<char16_t>(c));
  }
}

}  // namespace

// Real key presses for a character in the target's layout; false when the
// layout cannot give it without Ctrl or Alt, or says it gives something else.
static bool real_key_events(Win32Port& port, std::vector<InputEvent>& events, char32_t c,
                            KeyboardLayout layout) {
  if (c >= 0x10000) return false;
  auto ch = static_cast<char16_t>(c);
  std::int16_t scanned = port.vk_key_scan_ex(ch, layout);
  if (scanned == -1) return false;
  auto vk = static_cast<std::uint16_t>(scanned & 0xFF);
  auto shift_state = static_cast<std::uint8_t>((static_cast<std::uint16_t>(scanned) >> 8) & 0xFF);
  if (shift_state != 0 && shift_state != 1) return false;
  auto scan =
      static_cast<std::uint16_t>(port.map_virtual_key_ex(vk, win32::mapvk_vk_to_vsc, layout));
  std::array<std::uint8_t, 256> state{};
  if (shift_state == 1) state[win32::vk_shift] = 0x80;
  auto check = port.to_unicode_ex(vk, scan, state, 4, 4, layout);
  if (check.result != 1 || check.units.size() != 1 || check.units[0] != ch) return false;
  if (shift_state == 1) events.push_back(key(win32::vk_shift, shift_scan));
  press(events, vk, scan);
  if (shift_state == 1) events.push_back(key(win32::vk_shift, shift_scan, win32::keyeventf_keyup));
  return true;
}

TypeOutcome WindowsPlatform::type_keys(std::uint32_t expected_process_id, std::uint64_t erase,
                                       std::string_view text) {
  auto probe = probe_target(true, false);
  if (!probe) return TypeOutcome::no_focus;
  if (probe->process_id != expected_process_id) return TypeOutcome::app_changed;
  if (!probe->kind) return TypeOutcome::no_focus;
  TargetKind kind = *probe->kind;

  std::u32string given = utf8_to_utf32(text);
  std::u32string chars = normalise(given, kind);
  if (erase != 0) {
    // An erase must match what was typed before: a changed text cannot be retyped safely.
    std::string normalised;
    for (char32_t c : chars) append_utf8(normalised, c);
    if (normalised != text) return TypeOutcome::no_focus;
    // Each erased character costs two events; beyond this the events could not be held.
    if (erase > max_erase) return TypeOutcome::no_focus;
  }

  if (!wait_modifiers_released()) {
    log::info(kWindowsPlatformLog, "a modifier key is held; not typing");
    return TypeOutcome::no_focus;
  }

  bool may_switch_ime =
      erase != 0 || std::ranges::any_of(chars, [](char32_t c) { return c <= 0x7F; });
  std::optional<KeyboardTarget> keyboard;
  if (kind == TargetKind::BareCaret) {
    keyboard = keyboard_layout_of_target(probe->process_id, erase, chars.size(), may_switch_ime);
    if (!keyboard)
      log::info(kWindowsPlatformLog,
                "bare-caret window: real key presses unavailable, typing as Unicode");
  }

  auto enter_scan =
      static_cast<std::uint16_t>(port_->map_virtual_key(win32::vk_return, win32::mapvk_vk_to_vsc));
  auto back_scan =
      static_cast<std::uint16_t>(port_->map_virtual_key(win32::vk_back, win32::mapvk_vk_to_vsc));

  std::vector<InputEvent> events;
  events.reserve(static_cast<std::size_t>(erase) * 2 + chars.size() * 4);
  for (std::uint64_t i = 0; i < erase; ++i) press(events, win32::vk_back, back_scan);
  for (char32_t c : chars) {
    if (c == U'\n') {
      press(events, win32::vk_return, enter_scan);
    } else if (!keyboard || !real_key_events(*port_, events, c, keyboard->layout)) {
      unicode_events(events, c);
    }
  }

  TypeOutcome outcome = TypeOutcome::typed;
  if (!events.empty()) {
    std::uint32_t sent = port_->send_input(events);
    if (sent != events.size()) {
      log::warn(kWindowsPlatformLog, "keyboard input refused after {} of {} events", sent,
                events.size());
      outcome = TypeOutcome::no_focus;
    }
  }
  if (keyboard && keyboard->restore) restore_input_method(*keyboard->restore);
  return outcome;
}

bool WindowsPlatform::wait_modifiers_released() {
  auto deadline = clock_->now() + modifier_deadline;
  static constexpr std::array<std::uint16_t, 4> modifiers = {win32::vk_control, win32::vk_menu,
                                                             win32::vk_lwin, win32::vk_rwin};
  while (true) {
    bool held = std::ranges::any_of(
        modifiers, [&](std::uint16_t vk) { return port_->get_async_key_state(vk) < 0; });
    if (!held) return true;
    if (clock_->now() >= deadline) return false;
    clock_->sleep_for(modifier_poll);
  }
}

std::optional<WindowsPlatform::KeyboardTarget> WindowsPlatform::keyboard_layout_of_target(
    std::uint32_t process_id, std::uint64_t erase, std::size_t chars, bool may_switch_ime) {
  WindowHandle window = port_->get_foreground_window();
  if (window == 0) return std::nullopt;
  if (port_->get_async_key_state(win32::vk_shift) < 0) return std::nullopt;
  std::string class_name = utf16_to_utf8_lossy(port_->get_class_name(window, 256));
  bool console =
      class_name == "ConsoleWindowClass" || class_name == "CASCADIA_HOSTING_WINDOW_CLASS";
  if (!console && !has_console_host_child(process_id)) return std::nullopt;
  std::uint32_t thread_id = port_->get_window_thread_process_id(window).thread_id;
  if (thread_id == 0) return std::nullopt;

  std::uint32_t own_thread = port_->get_current_thread_id();
  if (!port_->attach_thread_input(own_thread, thread_id, true)) return std::nullopt;
  bool caps_lock = (port_->get_key_state(win32::vk_capital) & 1) != 0;
  port_->attach_thread_input(own_thread, thread_id, false);
  if (caps_lock) return std::nullopt;

  KeyboardTarget target;
  if (WindowHandle ime = port_->imm_get_default_ime_wnd(window); ime != 0) {
    auto read_mode = [&] {
      return port_->send_message_timeout(ime, win32::wm_ime_control, win32::imc_getconversionmode,
                                         0, win32::smto_abortifhung, ime_timeout_ms);
    };
    auto set_mode = [&](std::uint32_t mode) {
      return port_
          ->send_message_timeout(ime, win32::wm_ime_control, win32::imc_setconversionmode,
                                 static_cast<std::intptr_t>(mode), win32::smto_abortifhung,
                                 ime_timeout_ms)
          .has_value();
    };
    auto read = read_mode();
    if (!read) return std::nullopt;
    auto mode = static_cast<std::uint32_t>(*read);
    if (mode & ime_native_bits) {
      if (!may_switch_ime) return std::nullopt;
      bool set = set_mode(mode & ~ime_native_bits);
      auto after = read_mode();
      if (!set || !after || (static_cast<std::uint32_t>(*after) & ime_native_bits)) {
        set_mode(mode);
        return std::nullopt;
      }
      std::uint64_t count64 = chars + erase;
      auto count = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(count64, std::numeric_limits<std::uint32_t>::max()));
      target.restore =
          ImeRestore{std::chrono::milliseconds(std::uint64_t{count} * 3) + 100ms, ime, mode};
    }
  }
  target.layout = port_->get_keyboard_layout(thread_id);
  return target;
}

void WindowsPlatform::restore_input_method(const ImeRestore& restore) {
  clock_->sleep_for(restore.delay);
  auto now = port_->send_message_timeout(restore.ime_window, win32::wm_ime_control,
                                         win32::imc_getconversionmode, 0, win32::smto_abortifhung,
                                         ime_timeout_ms);
  if (!now) return;
  if (static_cast<std::uint32_t>(*now) & ime_native_bits) return;  // switched back meanwhile
  if (!port_->send_message_timeout(
          restore.ime_window, win32::wm_ime_control, win32::imc_setconversionmode,
          static_cast<std::intptr_t>(restore.mode), win32::smto_abortifhung, ime_timeout_ms)) {
    log::warn(kWindowsPlatformLog, "input method mode {:#x} could not be restored", restore.mode);
  }
}

TypeOutcome WindowsPlatform::type_into(const FocusTarget& target, std::string_view text) {
  return type_keys(target.process_id, 0, text);
}

TypeOutcome WindowsPlatform::retype_into(const FocusTarget& target, std::uint64_t erase,
                                         std::string_view text) {
  return type_keys(target.process_id, erase, text);
}

TypeReport WindowsPlatform::report(const FocusTarget& target, std::uint64_t erase,
                                   std::string_view text) {
  Clock::Mono start = clock_->now();
  TypeReport result;
  result.outcome = type_keys(target.process_id, erase, text);
  if (!target.app.empty()) result.target_app = target.app;
  if (result.outcome != TypeOutcome::typed)
    result.reason = std::string(outcome_word(result.outcome));
  result.method = "keys";
  auto elapsed = clock_->now() - start;
  result.ms = elapsed.count() > 0
                  ? static_cast<std::uint64_t>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())
                  : 0;
  result.ok = result.outcome == TypeOutcome::typed;
  return result;
}

TypeReport WindowsPlatform::type_into_reported(const FocusTarget& target, std::string_view text) {
  return report(target, 0, text);
}

TypeReport WindowsPlatform::retype_into_reported(const FocusTarget& target, std::uint64_t erase,
                                                 std::string_view text) {
  return report(target, erase, text);
}

}  // namespace zuli
