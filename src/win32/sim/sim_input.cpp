// The keyboard, input method and pointer of the simulated desktop.
#include <algorithm>
#include <limits>

#include "win32/constants.hpp"
#include "win32/sim/sim_desktop.hpp"

namespace zuli {
namespace {

// Simulates the keyboard, input method, pointer and timers of SimDesktop. Two built-in layout
// tables answer the key-scan, scan-code and ToUnicodeEx queries. Held keys are checked against the
// desktop's clock at each query, and SendInput and SetCursorPos calls are recorded, not delivered.
// Each KeyOf pairs a virtual key with the modifier state that types a character. Members that read
// or change desktop state take lock_, and key_down and apply_input_method_changes expect it to be
// held already. Scheduled input method mode changes take effect only when a mode is read or a
// message is answered.
struct KeyOf {
  std::uint16_t vk = 0;
  std::uint8_t shift = 0;  // 1 Shift, 6 Ctrl+Alt (AltGr)
  bool dead = false;       // a dead key: ToUnicodeEx answers -1
};

// One table per layout: which key and modifiers type each character, and which scan code each
// virtual key has. A character missing from keys makes VkKeyScanEx answer -1.
struct Layout {
  std::map<char16_t, KeyOf> keys;
  std::map<std::uint16_t, std::uint16_t> scan_codes;
};

// Fills in what both layouts share: each letter on one virtual key (upper case with Shift), the
// digits, space, '!' as Shift+1, and their scan codes. Letter scan codes come from the table in
// alphabet order; digit d gets d+1 and 0 gets 0x0B, e.g. '5' gives 6.
void add_common(Layout& layout) {
  static constexpr std::uint8_t letter_scans[26] = {
      0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
      0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  for (int i = 0; i < 26; ++i) {
    auto vk = static_cast<std::uint16_t>('A' + i);
    layout.keys[static_cast<char16_t>('a' + i)] = {vk, 0};
    layout.keys[static_cast<char16_t>('A' + i)] = {vk, 1};
    layout.scan_codes[vk] = letter_scans[i];
  }
  for (int d = 0; d <= 9; ++d) {
    auto vk = static_cast<std::uint16_t>('0' + d);
    layout.keys[static_cast<char16_t>('0' + d)] = {vk, 0};
    layout.scan_codes[vk] = static_cast<std::uint16_t>(d == 0 ? 0x0B : d + 1);
  }
  layout.keys[u' '] = {0x20, 0};
  layout.keys[u'!'] = {'1', 1};
  layout.scan_codes[0x20] = 0x39;
  layout.scan_codes[0x0D] = 0x1C;
  layout.scan_codes[0x08] = 0x0E;
  layout.scan_codes[0x10] = 0x2A;
}

// Built once on first use; C++ initializes a function-local static only once, even when several
// threads call at the same time.
const Layout& layout_us() {
  static const Layout layout = [] {
    Layout l;
    add_common(l);
    l.keys[u'@'] = {'2', 1};
    l.keys[u'.'] = {0xBE, 0};
    l.keys[u','] = {0xBC, 0};
    l.keys[u'-'] = {0xBD, 0};
    l.keys[u'?'] = {0xBF, 1};
    l.keys[u'/'] = {0xBF, 0};
    l.keys[u'\''] = {0xDE, 0};
    l.scan_codes[0xBE] = 0x34;
    l.scan_codes[0xBC] = 0x33;
    l.scan_codes[0xBD] = 0x0C;
    l.scan_codes[0xBF] = 0x35;
    l.scan_codes[0xDE] = 0x28;
    return l;
  }();
  return layout;
}

// Adds the German keys on top of the common part: AltGr characters use modifier state 6, and the
// U+00B4 entry is marked dead, so ToUnicodeEx gives -1 for it.
const Layout& layout_de() {
  static const Layout layout = [] {
    Layout l;
    add_common(l);
    l.scan_codes['Z'] = 0x15;  // Y and Z swap places
    l.scan_codes['Y'] = 0x2C;
    l.keys[u'@'] = {'Q', 6};
    l.keys[u'\u20AC'] = {'E', 6};
    l.keys[u'\u00E4'] = {0xDE, 0};
    l.keys[u'\u00C4'] = {0xDE, 1};
    l.keys[u'\u00B4'] = {0xDD, 0, true};
    l.keys[u'.'] = {0xBE, 0};
    l.scan_codes[0xDE] = 0x28;
    l.scan_codes[0xDD] = 0x0D;
    l.scan_codes[0xBE] = 0x34;
    return l;
  }();
  return layout;
}

// Only the two known layout ids have tables. Any other id gives null, which every caller turns
// into an empty answer: 0, -1 or an empty ToUnicodeResult.
const Layout* find_layout(KeyboardLayout layout) {
  if (layout == sim_layout_us) return &layout_us();
  if (layout == sim_layout_de) return &layout_de();
  return nullptr;
}

}  // namespace

// The window is measured from the clock at the time of this call. E.g. from=10ms and until=50ms
// means held from now+10ms up to but not including now+50ms. Entries are never removed, so a later
// hold adds to earlier ones rather than replacing them.
void SimDesktop::hold_key(std::uint16_t vk, std::chrono::nanoseconds from,
                          std::optional<std::chrono::nanoseconds> until) {
  auto now = clock_->now();
  std::lock_guard lock(lock_);
  HeldKey key{vk, now + std::chrono::duration_cast<Clock::Mono::duration>(from), std::nullopt};
  if (until) key.until = now + std::chrono::duration_cast<Clock::Mono::duration>(*until);
  held_.push_back(key);
}

void SimDesktop::set_caps_lock(bool on) {
  std::lock_guard lock(lock_);
  caps_lock_ = on;
}

void SimDesktop::set_thread_layout(std::uint32_t thread_id, KeyboardLayout layout) {
  std::lock_guard lock(lock_);
  layouts_[thread_id] = layout;
}

void SimDesktop::set_input_method(WindowHandle target_window, SimInputMethod input_method) {
  std::lock_guard lock(lock_);
  input_methods_[target_window] = input_method;
}

// The change is only queued here; it reaches the input methods the next time
// apply_input_method_changes runs.
void SimDesktop::set_input_method_mode_after(std::chrono::nanoseconds delay, std::uint32_t mode) {
  auto at = clock_->now() + std::chrono::duration_cast<Clock::Mono::duration>(delay);
  std::lock_guard lock(lock_);
  input_method_changes_.emplace_back(at, mode);
}

// Caller must hold lock_. Each change that is due (at or before now) is applied to every
// registered input method and then dropped, in the order the changes were scheduled, so of two due
// changes the later-scheduled mode wins. Changes still in the future stay queued.
void SimDesktop::apply_input_method_changes() {
  auto now = clock_->now();
  std::erase_if(input_method_changes_, [&](const auto& change) {
    if (change.first > now) return false;
    for (auto& [window, ime] : input_methods_) ime.mode = change.second;
    return true;
  });
}

// With several input methods this reports the one whose target window handle sorts first in the
// map; with none it reports 0.
std::uint32_t SimDesktop::input_method_mode() {
  std::lock_guard lock(lock_);
  apply_input_method_changes();
  return input_methods_.empty() ? 0 : input_methods_.begin()->second.mode;
}

std::vector<std::uint32_t> SimDesktop::input_method_modes_set() const {
  std::lock_guard lock(lock_);
  return input_method_sets_;
}

void SimDesktop::set_virtual_screen(std::int32_t x, std::int32_t y, std::int32_t width,
                                    std::int32_t height) {
  std::lock_guard lock(lock_);
  virtual_screen_ = {x, y, width, height};
}

ScreenPoint SimDesktop::pointer() const {
  std::lock_guard lock(lock_);
  return pointer_;
}

std::vector<SimInputCall> SimDesktop::input_calls() const {
  std::lock_guard lock(lock_);
  return input_calls_;
}

// Only the first `injected` events of each call count, e.g. a call of 5 events with 2 accepted
// adds 2.
std::vector<InputEvent> SimDesktop::injected_events() const {
  std::lock_guard lock(lock_);
  std::vector<InputEvent> out;
  for (const auto& call : input_calls_)
    out.insert(out.end(), call.events.begin(), call.events.begin() + call.injected);
  return out;
}

std::vector<std::pair<std::uint32_t, bool>> SimDesktop::attachments() const {
  std::lock_guard lock(lock_);
  return attachments_;
}

// Caller must hold lock_. A generic Shift, Control or Menu counts as down when its left or right
// key is held. A side-specific query looks only at that exact key.
bool SimDesktop::key_down(std::uint16_t vk) const {
  auto now = clock_->now();
  auto held = [&](std::uint16_t key) {
    return std::ranges::any_of(held_, [&](const HeldKey& h) {
      return h.vk == key && h.from <= now && (!h.until || now < *h.until);
    });
  };
  switch (vk) {
    case win32::vk_shift:
      return held(vk) || held(win32::vk_lshift) || held(win32::vk_rshift);
    case win32::vk_control:
      return held(vk) || held(win32::vk_lcontrol) || held(win32::vk_rcontrol);
    case win32::vk_menu:
      return held(vk) || held(win32::vk_lmenu) || held(win32::vk_rmenu);
    default:
      return held(vk);
  }
}

// accept_events caps how many events go in, e.g. 2 of 5. Only those accepted events change the
// left-button state, in order, so a down followed by an up leaves it up. The record keeps all the
// events given plus the accepted count, and nothing is recorded when keep_input_record is false.
std::uint32_t SimDesktop::send_input(std::span<const InputEvent> events) {
  std::lock_guard lock(lock_);
  auto size = static_cast<std::uint32_t>(events.size());
  std::uint32_t injected = accept_events ? std::min(*accept_events, size) : size;
  for (std::uint32_t i = 0; i < injected; ++i) {
    if (events[i].type != InputEvent::Type::mouse) continue;
    if (events[i].flags & win32::mouseeventf_leftdown) left_button_down_ = true;
    if (events[i].flags & win32::mouseeventf_leftup) left_button_down_ = false;
  }
  if (keep_input_record)
    input_calls_.push_back({std::vector<InputEvent>(events.begin(), events.end()), injected});
  return injected;
}

// A key that is down is reported as the sign bit (the lowest int16), not as 1; a key that is up
// gives 0.
std::int16_t SimDesktop::get_async_key_state(std::int32_t vk) {
  std::lock_guard lock(lock_);
  return key_down(static_cast<std::uint16_t>(vk)) ? std::numeric_limits<std::int16_t>::min() : 0;
}

std::int16_t SimDesktop::get_key_state(std::int32_t vk) {
  std::lock_guard lock(lock_);
  std::int16_t state =
      key_down(static_cast<std::uint16_t>(vk)) ? std::numeric_limits<std::int16_t>::min() : 0;
  // Bit 0 is the toggle state, set only for Caps Lock. E.g. Caps Lock on but not held gives 1;
  // held and on gives the lowest int16 with bit 0 set.
  if (vk == win32::vk_capital && caps_lock_) state = static_cast<std::int16_t>(state | 1);
  return state;
}

std::uint32_t SimDesktop::map_virtual_key(std::uint32_t code, std::uint32_t map_type) {
  return map_virtual_key_ex(code, map_type, sim_layout_us);
}

std::uint32_t SimDesktop::map_virtual_key_ex(std::uint32_t code, std::uint32_t map_type,
                                             KeyboardLayout layout) {
  const Layout* l = find_layout(layout);
  // Only the virtual-key-to-scan-code mapping is simulated; other map types and unknown keys give
  // 0. E.g. the German layout maps 'Z' to 0x15 because its override replaces the common entry.
  if (!l || map_type != win32::mapvk_vk_to_vsc) return 0;
  auto it = l->scan_codes.find(static_cast<std::uint16_t>(code));
  return it == l->scan_codes.end() ? 0 : it->second;
}

std::int16_t SimDesktop::vk_key_scan_ex(char16_t c, KeyboardLayout layout) {
  const Layout* l = find_layout(layout);
  if (!l) return -1;
  auto it = l->keys.find(c);
  if (it == l->keys.end()) return -1;
  // The low byte is the virtual key and the high byte the modifier state: '@' gives 0x0132 on the
  // US layout and 0x0651 on the German one.
  return static_cast<std::int16_t>(it->second.vk | (it->second.shift << 8));
}

SimDesktop::ToUnicodeResult SimDesktop::to_unicode_ex(
    std::uint32_t vk, std::uint32_t, const std::array<std::uint8_t, 256>& key_state,
    std::int32_t buffer_units, std::uint32_t, KeyboardLayout layout) {
  const Layout* l = find_layout(layout);
  if (!l || buffer_units < 1) return {};
  // Only the high bit of Shift, Control and Menu in key_state matters. Ctrl together with Alt
  // replaces Shift with 6, so Shift+AltGr is looked up as plain AltGr.
  std::uint8_t shift = (key_state[win32::vk_shift] & 0x80) ? 1 : 0;
  bool ctrl_alt = (key_state[win32::vk_control] & 0x80) && (key_state[win32::vk_menu] & 0x80);
  if (ctrl_alt) shift = 6;
  // A linear scan in character order, so the first character with this key and modifier state
  // wins. E.g. German vk 'Q' with Ctrl+Alt returns '@' with count 1, and vk 0xDD unshifted returns
  // U+00B4 with count -1. No match gives an empty result.
  for (const auto& [c, key] : l->keys) {
    if (key.vk == vk && key.shift == shift) return {key.dead ? -1 : 1, std::u16string(1, c)};
  }
  return {};
}

// A thread never given a layout through set_thread_layout gets the US layout.
KeyboardLayout SimDesktop::get_keyboard_layout(std::uint32_t thread_id) {
  std::lock_guard lock(lock_);
  auto it = layouts_.find(thread_id);
  return it == layouts_.end() ? sim_layout_us : it->second;
}

// The attaching thread is ignored; only the target thread and the direction are recorded. A failed
// call records nothing.
bool SimDesktop::attach_thread_input(std::uint32_t, std::uint32_t attach_to, bool attach) {
  std::lock_guard lock(lock_);
  if (fail_attach) return false;
  attachments_.emplace_back(attach_to, attach);
  return true;
}

// Looks up by target window and returns that input method's own window, which send_message_timeout
// then matches messages against.
WindowHandle SimDesktop::imm_get_default_ime_wnd(WindowHandle window) {
  std::lock_guard lock(lock_);
  auto it = input_methods_.find(window);
  return it == input_methods_.end() ? 0 : it->second.window;
}

std::optional<std::intptr_t> SimDesktop::send_message_timeout(WindowHandle window,
                                                              std::uint32_t message,
                                                              std::uintptr_t wparam,
                                                              std::intptr_t lparam, std::uint32_t,
                                                              std::uint32_t) {
  std::lock_guard lock(lock_);
  // Pending mode changes are applied first, so a read sees every change whose time has come.
  apply_input_method_changes();
  auto it = std::ranges::find_if(input_methods_,
                                 [&](const auto& entry) { return entry.second.window == window; });
  // A message to an unknown window, or any message other than WM_IME_CONTROL, times out (nullopt).
  if (it == input_methods_.end() || message != win32::wm_ime_control) return std::nullopt;
  SimInputMethod& ime = it->second;
  if (wparam == win32::imc_getconversionmode) {
    if (ime.fail_read) return std::nullopt;
    return static_cast<std::intptr_t>(ime.mode);
  }
  // sets_allowed of -1 means no limit and 0 means every set times out. A positive count is used up
  // one per set: 2 lets two sets through and the third times out. The requested mode is recorded
  // even when refuse_switch keeps the old mode.
  if (wparam == win32::imc_setconversionmode) {
    if (ime.sets_allowed == 0) return std::nullopt;
    if (ime.sets_allowed > 0) --ime.sets_allowed;
    input_method_sets_.push_back(static_cast<std::uint32_t>(lparam));
    if (!ime.refuse_switch) ime.mode = static_cast<std::uint32_t>(lparam);
    return 0;
  }
  return std::nullopt;
}

bool SimDesktop::set_cursor_pos(std::int32_t x, std::int32_t y) {
  std::lock_guard lock(lock_);
  // A refused move changes neither the pointer nor the recorded path.
  if (fail_set_cursor) return false;
  pointer_ = {x, y};
  if (keep_input_record) pointer_path_.push_back(pointer_);
  return true;
}

bool SimDesktop::left_button_down() const {
  std::lock_guard lock(lock_);
  return left_button_down_;
}

std::vector<ScreenPoint> SimDesktop::pointer_path() const {
  std::lock_guard lock(lock_);
  return pointer_path_;
}

namespace {
// Holds the due time that set_waitable_timer stores and wait_for_timer reads back.
struct SimTimer final : PortObject {
  std::int64_t due_time_100ns = 0;
};
}  // namespace

PortResult<WaitableTimer> SimDesktop::create_high_resolution_timer() {
  std::lock_guard lock(lock_);
  if (fail_timer) return std::unexpected(PortError{87, "The parameter is incorrect."});
  return WaitableTimer{std::make_shared<SimTimer>()};
}

PortResult<void> SimDesktop::set_waitable_timer(const WaitableTimer& timer,
                                                std::int64_t due_time_100ns) {
  std::lock_guard lock(lock_);
  static_cast<SimTimer&>(*timer.object).due_time_100ns = due_time_100ns;
  timer_due_times_.push_back(due_time_100ns);
  return {};
}

PortResult<void> SimDesktop::wait_for_timer(const WaitableTimer& timer) {
  std::int64_t due = static_cast<SimTimer&>(*timer.object).due_time_100ns;
  // Only relative due times are used.
  if (due < 0) clock_->sleep_for(std::chrono::nanoseconds(-due * 100));
  return {};
}

void SimDesktop::sleep(std::uint32_t ms) {
  {
    // Only the counter is updated under the lock; the lock is released before sleeping, so other
    // calls on the desktop are not held up while the clock moves.
    std::lock_guard lock(lock_);
    ++sleep_calls_;
  }
  clock_->sleep_for(std::chrono::milliseconds(ms));
}

std::vector<std::int64_t> SimDesktop::timer_due_times() const {
  std::lock_guard lock(lock_);
  return timer_due_times_;
}

int SimDesktop::sleep_calls() const {
  std::lock_guard lock(lock_);
  return sleep_calls_;
}

std::int32_t SimDesktop::get_system_metrics(std::int32_t index) {
  std::lock_guard lock(lock_);
  // Only the four virtual-screen metrics are simulated; every other index gives 0.
  switch (index) {
    case win32::sm_xvirtualscreen:
      return virtual_screen_[0];
    case win32::sm_yvirtualscreen:
      return virtual_screen_[1];
    case win32::sm_cxvirtualscreen:
      return virtual_screen_[2];
    case win32::sm_cyvirtualscreen:
      return virtual_screen_[3];
    default:
      return 0;
  }
}

}  // namespace zuli
