// Key and pointer actions: send_input and the events of each InputAction.
#include <cmath>
#include <limits>

#include "platform/windows/windows_platform.hpp"
#include "util/saturate.hpp"
#include "win32/constants.hpp"

namespace zuli {
namespace {

struct HeldModifier {
  std::uint16_t vk;
  std::uint16_t scan;
  bool extended;
};

// Modifiers released before a key action, in this order.
constexpr std::array<HeldModifier, 8> held_modifier_table = {{
    {win32::vk_lshift, 0x2A, false},
    {win32::vk_rshift, 0x36, false},
    {win32::vk_lcontrol, 0x1D, false},
    {win32::vk_rcontrol, 0x1D, true},
    {win32::vk_lmenu, 0x38, false},
    {win32::vk_rmenu, 0x38, true},
    {win32::vk_lwin, 0x5B, true},
    {win32::vk_rwin, 0x5C, true},
}};

InputEvent key_event(std::uint16_t vk, std::uint16_t scan, bool extended, bool up) {
  std::uint32_t flags =
      (extended ? win32::keyeventf_extendedkey : 0) | (up ? win32::keyeventf_keyup : 0);
  return InputEvent{.type = InputEvent::Type::keyboard, .vk = vk, .scan = scan, .flags = flags};
}

InputEvent mouse(std::uint32_t flags, std::int32_t data = 0) {
  return InputEvent{.type = InputEvent::Type::mouse, .flags = flags, .mouse_data = data};
}

void press_key(std::vector<InputEvent>& events, std::uint16_t vk, std::uint16_t scan,
               bool extended = false) {
  events.push_back(key_event(vk, scan, extended, false));
  events.push_back(key_event(vk, scan, extended, true));
}

// A key pressed while a modifier is held down.
void chord(std::vector<InputEvent>& events, std::uint16_t mod_vk, std::uint16_t mod_scan,
           std::uint16_t vk, std::uint16_t scan, bool extended) {
  events.push_back(key_event(mod_vk, mod_scan, false, false));
  press_key(events, vk, scan, extended);
  events.push_back(key_event(mod_vk, mod_scan, false, true));
}

bool is_key_kind(InputKind kind) {
  return kind >= InputKind::Enter && kind <= InputKind::StopShow;
}

std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  return saturating_i32(static_cast<double>(a) + static_cast<double>(b));
}

}  // namespace

std::vector<InputEvent> WindowsPlatform::held_modifier_releases() {
  std::vector<InputEvent> events;
  for (const auto& mod : held_modifier_table) {
    if (port_->get_async_key_state(mod.vk) < 0)
      events.push_back(key_event(mod.vk, mod.scan, mod.extended, true));
  }
  return events;
}

std::vector<InputEvent> WindowsPlatform::input_action_events(const InputAction& action) {
  std::vector<InputEvent> events;
  if (is_key_kind(action.kind)) {
    // A StartShow without keys on this platform releases nothing either.
    if (action.kind == InputKind::StartShow &&
        action.flag != static_cast<std::uint8_t>(PresentationApp::PowerPoint) &&
        action.flag != static_cast<std::uint8_t>(PresentationApp::Chromium)) {
      return events;
    }
    events = held_modifier_releases();
  }
  switch (action.kind) {
    case InputKind::Click:
    case InputKind::DoubleClick:
      events.push_back(mouse(win32::mouseeventf_leftdown));
      events.push_back(mouse(win32::mouseeventf_leftup));
      break;
    case InputKind::Button:
      events.push_back(
          mouse(action.flag != 0 ? win32::mouseeventf_leftdown : win32::mouseeventf_leftup));
      break;
    case InputKind::Wheel:
      events.push_back(
          mouse(win32::mouseeventf_wheel, saturating_i32(-static_cast<double>(win32::wheel_delta) *
                                                         static_cast<double>(action.a))));
      break;
    case InputKind::Enter:
      press_key(events, win32::vk_return, 0x1C);
      break;
    case InputKind::Back:
      chord(events, win32::vk_lmenu, 0x38, win32::vk_left, 0x4B, true);
      break;
    case InputKind::Forward:
      chord(events, win32::vk_lmenu, 0x38, win32::vk_right, 0x4D, true);
      break;
    case InputKind::Copy:
      chord(events, win32::vk_lcontrol, 0x1D, win32::vk_insert, 0x52, true);
      break;
    case InputKind::Paste:
      chord(events, win32::vk_lcontrol, 0x1D, 'V', 0x2F, false);
      break;
    case InputKind::NextSlide:
      press_key(events, win32::vk_next, 0x51, true);
      break;
    case InputKind::PreviousSlide:
      press_key(events, win32::vk_prior, 0x49, true);
      break;
    case InputKind::FirstSlide:
      press_key(events, win32::vk_home, 0x47, true);
      break;
    case InputKind::LastSlide:
      press_key(events, win32::vk_end, 0x4F, true);
      break;
    case InputKind::GoToSlide:
      for (char digit : std::to_string(action.slide)) {
        int d = digit - '0';
        press_key(events, static_cast<std::uint16_t>(digit),
                  static_cast<std::uint16_t>(d == 0 ? 0x0B : d + 1));
      }
      press_key(events, win32::vk_return, 0x1C);
      break;
    case InputKind::StartShow:
      if (action.flag == static_cast<std::uint8_t>(PresentationApp::PowerPoint)) {
        chord(events, win32::vk_lshift, 0x2A, win32::vk_f5, 0x3F, false);
      } else {
        chord(events, win32::vk_lcontrol, 0x1D, win32::vk_return, 0x1C, false);
      }
      break;
    case InputKind::StopShow:
      press_key(events, win32::vk_escape, 0x01);
      break;
    default:
      break;  // no events on this platform
  }
  return events;
}

bool WindowsPlatform::inject(const std::vector<InputEvent>& events) {
  return port_->send_input(events) == events.size();
}

bool WindowsPlatform::send_input_action(bool down) {
  return inject(input_action_events(InputAction::button(down)));
}

PointerRelease WindowsPlatform::release_callback() {
  // The record outlives no platform in practice, but holds only the port.
  std::shared_ptr<Win32Port> port = port_;
  return [port](bool down) {
    InputEvent event{.type = InputEvent::Type::mouse,
                     .flags = down ? win32::mouseeventf_leftdown : win32::mouseeventf_leftup};
    return port->send_input(std::span<const InputEvent>(&event, 1)) == 1;
  };
}

bool WindowsPlatform::send_input(const InputAction& action) {
  auto start_smoothing = [&] {
    std::shared_ptr<CursorMover> cursor = cursor_;
    return smoothing_->start_once([cursor](double dx, double dy) { return cursor->move(dx, dy); });
  };

  switch (action.kind) {
    case InputKind::Move: {
      auto record = start_smoothing();
      std::lock_guard lock(record->lock);
      record->motion.add_move(Vec2{static_cast<double>(action.a), static_cast<double>(action.b)});
      record->last_input = smoothing_->clock().now();
      record->wake();
      return false;
    }
    case InputKind::Button: {
      // The lock is held across the press, so the glide cannot move the
      // pointer between the settle and the button.
      auto record = start_smoothing();
      std::lock_guard lock(record->lock);
      if (record->settle()) input_clock_->note_input();
      bool down = action.flag != 0;
      bool went_in = inject(input_action_events(action));
      if (went_in) input_clock_->note_input();
      smoothing_->button_held = went_in && down;
      record->release = release_callback();
      record->last_input = smoothing_->clock().now();
      record->wake();
      return !went_in;
    }
    case InputKind::Stream: {
      auto record = smoothing_->get();
      if (!record) return false;
      std::lock_guard lock(record->lock);
      record->motion.set_stream(action.flag != 0);
      record->wake();
      return false;
    }
    default: {
      if (auto record = smoothing_->get()) {
        std::lock_guard lock(record->lock);
        if (record->settle()) input_clock_->note_input();
      }
      auto events = input_action_events(action);
      if (events.empty()) return true;
      return !inject(events);
    }
  }
}

bool WindowsPlatform::set_cursor_position(double dx, double dy) {
  return cursor_->move(dx, dy);
}

bool WindowsPlatform::CursorMover::move(double dx, double dy) {
  std::lock_guard guard(lock);
  double x = dx + carried_x;
  double y = dy + carried_y;
  double rounded_x = std::round(x);
  double rounded_y = std::round(y);
  // A move that is not a number must not poison every later move.
  carried_x = std::isfinite(x - rounded_x) ? x - rounded_x : 0;
  carried_y = std::isfinite(y - rounded_y) ? y - rounded_y : 0;
  std::int32_t step_x = saturating_i32(rounded_x);
  std::int32_t step_y = saturating_i32(rounded_y);
  if (step_x == 0 && step_y == 0) return true;
  auto cursor = port->get_cursor_pos();
  if (!cursor) return false;
  auto clamp_axis = [&](std::int32_t value, std::int32_t origin, std::int32_t size) {
    std::int32_t last = size < 2 ? origin : saturating_add(origin, size - 1);
    return std::clamp(value, origin, last);
  };
  std::int32_t x_to = clamp_axis(saturating_add(cursor->x, step_x),
                                 port->get_system_metrics(win32::sm_xvirtualscreen),
                                 port->get_system_metrics(win32::sm_cxvirtualscreen));
  std::int32_t y_to = clamp_axis(saturating_add(cursor->y, step_y),
                                 port->get_system_metrics(win32::sm_yvirtualscreen),
                                 port->get_system_metrics(win32::sm_cyvirtualscreen));
  return port->set_cursor_pos(x_to, y_to);
}

}  // namespace zuli
