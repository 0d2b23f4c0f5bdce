// The focus probe and the read-only operations of the Windows platform.
#include <algorithm>
#include <array>
#include <atomic>
#include <map>

#include "platform/windows/windows_platform.hpp"
#include "util/log.hpp"
#include "win32/constants.hpp"
#include "win32/text.hpp"

namespace zuli {
namespace {

// A foreground window of one of these classes turns any typeable focus into BareCaret and makes
// enter_target_state answer yes.
constexpr std::array<std::string_view, 2> console_classes = {"ConsoleWindowClass",
                                                             "CASCADIA_HOSTING_WINDOW_CLASS"};
// Windows of this class get a grace period in probe_target before any bare-window verdict.
constexpr std::string_view chromium_class = "Chrome_WidgetWin_1";
// Desktop and taskbar classes; bare_window_test never calls such a window a BareCaret target.
constexpr std::array<std::string_view, 4> shell_classes = {"Progman", "WorkerW", "Shell_TrayWnd",
                                                           "Shell_SecondaryTrayWnd"};
// uia_focus_facts accepts a focus from another process when the window's process or the element's
// process has one of these names, after lower-casing.
constexpr std::array<std::string_view, 3> host_processes = {"conhost.exe", "openconsole.exe",
                                                            "applicationframehost.exe"};
// has_console_host_child looks for a child process with one of these lower-cased names.
constexpr std::array<std::string_view, 2> console_hosts = {"conhost.exe", "openconsole.exe"};
// These controls count as clickable under the pointer, either directly or as the parent of an
// image or text element.
constexpr std::array<std::int32_t, 7> clickable_controls = {
    win32::uia_button,       win32::uia_check_box, win32::uia_hyperlink,   win32::uia_menu_item,
    win32::uia_radio_button, win32::uia_tab_item,  win32::uia_split_button};

// Each process gets 3 s from its first sighting; a waiting probe re-reads the focus every 100 ms
// until then.
constexpr auto chromium_grace = std::chrono::seconds(3);
constexpr auto chromium_poll = std::chrono::milliseconds(100);
// Used as both the connection timeout and the transaction timeout of each new UI Automation
// client.
constexpr std::uint32_t uia_timeout_ms = 500;

// What the probe reads from a focused element.
struct Facts {
  // Also true when the password flag cannot be read.
  bool password = false;
  // None when the element has no value pattern.
  std::optional<bool> read_only;
  // True when the foreground thread reports a caret window.
  bool caret = false;
  // Only worked out for edit controls; it stays false for any other control.
  bool multiline = false;
};

// What the bare-window test reads.
struct BareWindow {
  std::int32_t control = 0;
  bool password = false;
  // True when the element's native window is the foreground window itself.
  bool own_window = false;
  // None when the child walk failed at any step.
  std::optional<bool> children;
  bool shell = false;
};

// Changes only the bytes A–Z; other bytes, including those of UTF-8 sequences, pass through
// unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& list) {
  // An exact, case-sensitive match against the list.
  return std::ranges::find(list, text) != list.end();
}

bool is_console_class(std::string_view class_name) {
  return is_one_of(class_name, console_classes);
}

// Log text in the form None, Some(true) or Some(false), matching the probe's other log lines.
std::string debug_bool(std::optional<bool> value) {
  if (!value) return "None";
  return *value ? "Some(true)" : "Some(false)";
}

std::string debug_kind(std::optional<TargetKind> kind) {
  if (!kind) return "None";
  return fmt::format("Some({})", target_kind_name(*kind));
}

std::string debug_facts(const Facts& f) {
  return fmt::format("Facts {{ password: {}, read_only: {}, caret: {}, multiline: {} }}",
                     f.password, debug_bool(f.read_only), f.caret, f.multiline);
}

std::string debug_bare(const BareWindow& b) {
  return fmt::format(
      "BareWindow {{ control: UIA_CONTROLTYPE_ID({}), password: {}, own_window: {}, children: {}, "
      "shell: {} }}",
      b.control, b.password, b.own_window, debug_bool(b.children), b.shell);
}

// A password field is never a target. Worked cases: an edit with read_only none and multiline
// false gives SingleLine; a document with read_only none and a caret gives MultiLine; any other
// control gives BareCaret only with a caret.
std::optional<TargetKind> classify(std::int32_t control, const Facts& f) {
  if (f.password) return std::nullopt;
  if (control == win32::uia_combo_box) {
    // A combo box counts only when its value pattern says it is writable; an unknown flag rules it
    // out.
    if (f.read_only == false) return TargetKind::SingleLine;
    return std::nullopt;
  }
  if (control == win32::uia_document) {
    if (f.read_only == false) return TargetKind::MultiLine;
    if (f.read_only == true) return std::nullopt;
    // A document without a readable flag counts only if the thread has a caret.
    return f.caret ? std::optional(TargetKind::MultiLine) : std::nullopt;
  }
  if (control == win32::uia_edit) {
    // An edit with an unknown flag still counts; only a definite read-only rules it out.
    if (f.read_only == true) return std::nullopt;
    return f.multiline ? TargetKind::MultiLine : TargetKind::SingleLine;
  }
  return f.caret ? std::optional(TargetKind::BareCaret) : std::nullopt;
}

// Does the ARIA property text hold the piece "multiline=true"?
bool aria_says_multiline(std::string_view aria) {
  auto trim = [](std::string_view s) {
    auto blank = [](char c) {
      return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
  };
  // Splits on ';', trims ASCII blanks from each piece and compares it exactly. For example,
  // "readonly=false; multiline=true " matches on its second piece, while "Multiline=true" never
  // matches.
  while (true) {
    auto semi = aria.find(';');
    if (trim(aria.substr(0, semi)) == "multiline=true") return true;
    // The last piece has already been tested when no ';' is left; an empty text ends here with
    // false.
    if (semi == std::string_view::npos) return false;
    aria.remove_prefix(semi + 1);
  }
}

// A VARIANT read as a boolean; none when it does not convert.
std::optional<bool> variant_as_bool(const UiaVariant& value) {
  // A boolean VARIANT is read as it is, and an int32 counts as true when it is nonzero.
  if (const bool* b = std::get_if<bool>(&value)) return *b;
  if (const std::int32_t* i = std::get_if<std::int32_t>(&value)) return *i != 0;
  return std::nullopt;
}

// Gives each WindowsPlatform its own key in thread_clients, so two platform objects on one thread
// never share a client.
std::atomic<std::uint64_t> next_serial{1};

// This thread's UI Automation clients, one per platform object; released
// when the thread ends.
thread_local std::map<std::uint64_t, UiaClient> thread_clients;

}  // namespace

// When input_clock or smoothing is null, a fresh one is built from clock_ and input_clock_.
// Because of that, clock_ must be declared ahead of input_clock_, and input_clock_ ahead of
// smoothing_.
WindowsPlatform::WindowsPlatform(std::shared_ptr<Win32Port> port,
                                 std::shared_ptr<const Clock> clock,
                                 std::shared_ptr<InputClockState> input_clock,
                                 std::shared_ptr<PointerSmoothing> smoothing)
    : port_(std::move(port)),
      clock_(std::move(clock)),
      serial_(next_serial++),
      input_clock_(input_clock ? std::move(input_clock)
                               : std::make_shared<InputClockState>(clock_)),
      smoothing_(smoothing ? std::move(smoothing)
                           : std::make_shared<PointerSmoothing>(input_clock_, clock_)),
      cursor_(std::make_shared<CursorMover>()) {
  // The cursor mover drives the same port as the platform.
  cursor_->port = port_;
}

WindowsPlatform::~WindowsPlatform() = default;

// Keeps one client per thread and per platform object. A failed creation is not cached, so the
// next call on this thread tries again.
std::optional<UiaClient> WindowsPlatform::uia_client() {
  if (auto it = thread_clients.find(serial_); it != thread_clients.end()) return it->second;
  auto created = port_->uia_create_client();
  if (!created) {
    log::warn(kWindowsPlatformLog, "UI Automation unavailable: {}", created.error().text);
    return std::nullopt;
  }
  // Only second-generation clients take the timeouts; a failure changes nothing.
  (void)port_->uia_set_connection_timeout(*created, uia_timeout_ms);
  (void)port_->uia_set_transaction_timeout(*created, uia_timeout_ms);
  thread_clients[serial_] = *created;
  return *created;
}

std::optional<std::vector<std::int32_t>> WindowsPlatform::read_runtime_id(
    const UiaElement& element) {
  auto id = port_->uia_get_runtime_id(element);
  // Only a one-dimensional array of 4-byte elements with at least one value is taken as a runtime
  // id.
  if (!id || id->dimensions != 1 || id->element_bytes != 4 || id->values.empty())
    return std::nullopt;
  return id->values;
}

// The value pattern's read-only flag: none without a value pattern, yes when
// the flag cannot be read.
std::optional<bool> WindowsPlatform::value_read_only(const UiaElement& element) {
  auto pattern = port_->uia_get_value_pattern(element);
  // A failed read and a null pattern both mean there is no value pattern.
  if (!pattern || !*pattern) return std::nullopt;
  auto flag = port_->uia_value_is_read_only(**pattern);
  // When the flag itself cannot be read, the element counts as read-only.
  return flag ? *flag : true;
}

// Returns the image name after the last backslash, keeping its case; "C:\Apps\x.exe" gives
// "x.exe". The result is empty when the process cannot be opened or its path cannot be read within
// 1024 units.
std::string WindowsPlatform::process_exe_name(std::uint32_t process_id) {
  auto process = port_->open_process(process_id, win32::process_query_limited_information);
  if (!process) return {};
  auto path = port_->query_full_process_image_name(*process, 1024);
  if (!path) return {};
  std::string text = utf16_to_utf8_lossy(*path);
  auto slash = text.find_last_of('\\');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

// A failed snapshot counts as no child. Child names are lower-cased before they are compared.
bool WindowsPlatform::has_console_host_child(std::uint32_t process_id) {
  auto snapshot = port_->process_snapshot();
  if (!snapshot) return false;
  return std::ranges::any_of(*snapshot, [&](const ProcessEntry& entry) {
    return entry.parent_process_id == process_id &&
           is_one_of(ascii_lower(utf16_to_utf8_lossy(entry.exe_file)), console_hosts);
  });
}

// None when either the token or its elevation flag cannot be read.
std::optional<bool> WindowsPlatform::is_elevated(const ProcessHandle& process) {
  auto token = port_->open_process_token(process);
  if (!token) return std::nullopt;
  auto elevated = port_->get_token_elevation(*token);
  if (!elevated) return std::nullopt;
  return *elevated;
}

// Worked out once per object, under call_once, so concurrent callers see one value; an unreadable
// flag counts as not elevated.
bool WindowsPlatform::program_elevated() {
  std::call_once(elevation_once_,
                 [&] { elevated_ = is_elevated(port_->get_current_process()) == true; });
  return elevated_;
}

// The window is always filled from the foreground. The other fields stay at their defaults when
// the probe returns none, which happens with no foreground window or a process id of 0. The probe
// does not wait and does record the element id; typeable only means a kind was found.
FocusTarget WindowsPlatform::focused_target() {
  FocusTarget target;
  target.window = port_->get_foreground_window();
  auto probe = probe_target(false, true);
  if (!probe) return target;
  target.app = process_exe_name(probe->process_id);
  target.element_id = probe->element_id;
  target.process_id = probe->process_id;
  target.typeable = probe->kind.has_value();
  return target;
}

WindowHandle WindowsPlatform::foreground_window() {
  return port_->get_foreground_window();
}

// Reads the runtime id of the focus without any of probe_target's process or elevation checks.
std::optional<std::vector<std::int32_t>> WindowsPlatform::focused_element() {
  auto client = uia_client();
  if (!client) return std::nullopt;
  auto element = port_->uia_get_focused_element(*client);
  if (!element || !*element) return std::nullopt;
  return read_runtime_id(**element);
}

// The foreground process's executable name, with its case kept; none when there is no window, the
// process id is 0, or the name cannot be read.
std::optional<std::string> WindowsPlatform::foreground_app_id() {
  WindowHandle window = port_->get_foreground_window();
  if (window == 0) return std::nullopt;
  auto ids = port_->get_window_thread_process_id(window);
  if (ids.process_id == 0) return std::nullopt;
  auto name = process_exe_name(ids.process_id);
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> WindowsPlatform::foreground_window_title() {
  WindowHandle window = port_->get_foreground_window();
  if (window == 0) return std::nullopt;
  // Reads at most 512 UTF-16 units; an empty title gives none.
  auto title = port_->get_window_text(window, 512);
  if (title.empty()) return std::nullopt;
  return utf16_to_utf8_lossy(title);
}

// Tests run in order: an edit always takes Enter; a document takes it unless it is definitely
// read-only; another control takes it when its value pattern is writable. Next comes the
// text-range test, then the window test. Only a failed client, focus or control-type read gives
// none.
std::optional<bool> WindowsPlatform::enter_target_state() {
  auto client = uia_client();
  if (!client) return std::nullopt;
  auto focused = port_->uia_get_focused_element(*client);
  if (!focused || !*focused) return std::nullopt;
  const UiaElement& element = **focused;
  auto control = port_->uia_get_control_type(element);
  if (!control) return std::nullopt;

  std::optional<bool> read_only = value_read_only(element);
  // Logs every decision together with the control and the value flag that led to it.
  auto answer = [&](bool yes) {
    log::debug(kWindowsPlatformLog, "uia enter focus: control {} value_read_only {} -> {}",
               *control, debug_bool(read_only), yes);
    return std::optional<bool>(yes);
  };

  if (*control == win32::uia_edit) return answer(true);
  if (*control == win32::uia_document) {
    if (read_only != true) return answer(true);
  } else if (read_only == false) {
    return answer(true);
  }

  // Text test: a document range that says it is not read-only.
  auto has_focus = port_->uia_has_keyboard_focus(element);
  // The text test runs only when the element reports keyboard focus and has a text pattern.
  if (has_focus && *has_focus) {
    auto pattern = port_->uia_get_text_pattern(element);
    if (pattern && *pattern) {
      auto range = port_->uia_text_document_range(**pattern);
      if (range) {
        auto value = port_->uia_range_get_attribute(*range, win32::uia_is_read_only_attribute);
        // The range attribute must convert to false; an attribute that does not convert is not
        // taken as a yes.
        if (value && variant_as_bool(*value) == false) return answer(true);
      }
    }
  }

  // Window test: consoles take Enter.
  WindowHandle window = port_->get_foreground_window();
  // From here on a failure means no rather than unknown.
  if (window == 0) return answer(false);
  auto ids = port_->get_window_thread_process_id(window);
  if (ids.process_id == 0) return answer(false);
  if (is_console_class(utf16_to_utf8_lossy(port_->get_class_name(window, 256))))
    return answer(true);
  // Anything else takes Enter only when its process has a console-host child.
  return answer(has_console_host_child(ids.process_id));
}

// Any failed read along the way gives none; the decision is logged either way.
std::optional<bool> WindowsPlatform::pointer_target_clickable() {
  auto decide = [&]() -> std::optional<bool> {
    auto cursor = port_->get_cursor_pos();
    if (!cursor) return std::nullopt;
    auto client = uia_client();
    if (!client) return std::nullopt;
    auto element = port_->uia_element_from_point(*client, *cursor);
    if (!element || !*element) return std::nullopt;
    auto control = port_->uia_get_control_type(**element);
    if (!control) return std::nullopt;
    auto clickable = [](std::int32_t c) {
      return std::ranges::find(clickable_controls, c) != clickable_controls.end();
    };
    if (clickable(*control)) return true;
    // Only an image or text element is looked at through its raw-view parent, so text inside a
    // button counts as clickable; any other control is not clickable.
    if (*control != win32::uia_image && *control != win32::uia_text) return false;
    auto walker = port_->uia_raw_view_walker(*client);
    if (!walker) return std::nullopt;
    auto parent = port_->uia_walker_parent(*walker, **element);
    if (!parent || !*parent) return std::nullopt;
    auto parent_control = port_->uia_get_control_type(**parent);
    if (!parent_control) return std::nullopt;
    return clickable(*parent_control);
  };
  auto answer = decide();
  log::debug(kWindowsPlatformLog, "uia pointer target: clickable {}", debug_bool(answer));
  return answer;
}

// The element id is written before any check, whenever record_element is set, so it can be present
// even when no kind is found. A focus in this program's own process is refused, as is one in
// another process that no host covers. The bare_* outputs are filled only when classification
// fails for an element of the window's own process.
std::optional<TargetKind> WindowsPlatform::uia_focus_facts(
    std::uint32_t process_id, std::uint32_t thread_id, bool record_element,
    std::optional<std::vector<std::int32_t>>& element_id, std::optional<UiaElement>& bare_element,
    std::int32_t& bare_control, bool& bare_password) {
  auto client = uia_client();
  if (!client) return std::nullopt;
  auto focused = port_->uia_get_focused_element(*client);
  if (record_element) {
    element_id = (focused && *focused) ? read_runtime_id(**focused) : std::nullopt;
  }
  if (!focused || !*focused) return std::nullopt;
  const UiaElement& element = **focused;

  auto element_pid = port_->uia_get_process_id(element);
  if (!element_pid) return std::nullopt;
  // A focus inside this program itself is never a target.
  if (*element_pid == port_->get_current_process_id()) return std::nullopt;
  bool own_process = *element_pid == process_id;
  if (!own_process) {
    // A focus inside a console or app-frame host still belongs to the window in front.
    bool hosted = is_one_of(ascii_lower(process_exe_name(process_id)), host_processes) ||
                  is_one_of(ascii_lower(process_exe_name(*element_pid)), host_processes);
    if (!hosted) return std::nullopt;
  }

  auto control = port_->uia_get_control_type(element);
  if (!control) return std::nullopt;

  Facts facts;
  // Caret and focus window come from the foreground window's GUI thread.
  auto gui = port_->get_gui_thread_info(thread_id);
  facts.caret = gui && gui->caret != 0;
  auto password = port_->uia_get_is_password(element);
  // An unreadable password flag is treated as a password, which classify refuses.
  facts.password = password ? *password : true;
  facts.read_only = value_read_only(element);
  if (*control == win32::uia_edit) {
    // An edit is multiline when its native focus window has a class containing "edit" together
    // with the multiline style; otherwise the ARIA text decides.
    if (gui && gui->focus != 0) {
      auto focus_class = ascii_lower(utf16_to_utf8_lossy(port_->get_class_name(gui->focus, 256)));
      facts.multiline = focus_class.find("edit") != std::string::npos &&
                        (port_->get_window_style(gui->focus) & win32::es_multiline) != 0;
    }
    if (!facts.multiline) {
      auto aria = port_->uia_get_aria_properties(element);
      facts.multiline = aria && aria_says_multiline(utf16_to_utf8_lossy(*aria));
    }
  }

  auto kind = classify(*control, facts);
  log::debug(kWindowsPlatformLog, "uia focus: control {} {} -> {}", *control, debug_facts(facts),
             debug_kind(kind));
  // Hosted elements from another process are never offered to the bare-window test.
  if (!kind && own_process) {
    bare_element = element;
    bare_control = *control;
    bare_password = facts.password;
  }
  return kind;
}

// A BareCaret target needs all of these: a window or pane control whose native window is the
// foreground one, no children other than title bars, no password and no shell class. Everything
// else gives none.
std::optional<TargetKind> WindowsPlatform::bare_window_test(const UiaElement& element,
                                                            std::int32_t control, bool password,
                                                            WindowHandle foreground,
                                                            const std::string& class_name) {
  auto client = uia_client();
  if (!client) return std::nullopt;
  BareWindow bare;
  bare.control = control;
  bare.password = password;
  auto native = port_->uia_get_native_window(element);
  bare.own_window = native && *native == foreground;

  // Children other than title bars; the walk stops at the ninth child.
  bare.children = [&]() -> std::optional<bool> {
    auto walker = port_->uia_raw_view_walker(*client);
    if (!walker) return std::nullopt;
    auto child = port_->uia_walker_first_child(*walker, element);
    bool other_than_title_bar = false;
    int count = 0;
    while (true) {
      // A failed walk step (no result) is told apart from the end of the children (a null
      // element).
      if (!child) return std::nullopt;
      if (!*child) return other_than_title_bar;
      if (++count == 9) return true;
      auto child_control = port_->uia_get_control_type(**child);
      if (!child_control) return std::nullopt;
      if (*child_control != win32::uia_title_bar) other_than_title_bar = true;
      child = port_->uia_walker_next_sibling(*walker, **child);
    }
  }();
  bare.shell = is_one_of(class_name, shell_classes);

  std::optional<TargetKind> kind;
  if ((control == win32::uia_window || control == win32::uia_pane) && bare.own_window &&
      bare.children == false && !bare.password && !bare.shell) {
    kind = TargetKind::BareCaret;
  }
  log::debug(kWindowsPlatformLog, "uia bare window: control {} {} -> {}", control, debug_bare(bare),
             debug_kind(kind));
  return kind;
}

// Entries are keyed by process id and creation time, so a reused process id starts a new grace
// period; the creation time is 0 when it cannot be read. The list holds at most chromium_list_max
// entries and drops the oldest first.
Clock::Mono WindowsPlatform::chromium_deadline(std::uint32_t process_id) {
  std::uint64_t creation_time = 0;
  if (auto process = port_->open_process(process_id, win32::process_query_limited_information)) {
    creation_time = port_->get_process_creation_time(*process).value_or(0);
  }
  // The lock guards the list against concurrent probes from several threads.
  std::lock_guard lock(chromium_lock_);
  auto it = std::ranges::find_if(chromium_seen_, [&](const ChromiumSeen& seen) {
    return seen.process_id == process_id && seen.creation_time == creation_time;
  });
  if (it == chromium_seen_.end()) {
    if (chromium_seen_.size() >= chromium_list_max) chromium_seen_.pop_front();
    chromium_seen_.push_back({process_id, creation_time, clock_->now()});
    it = std::prev(chromium_seen_.end());
  }
  // The deadline comes from the first sighting, so later probes of the same process do not extend
  // it.
  return it->first_seen + chromium_grace;
}

std::size_t WindowsPlatform::chromium_list_size() const {
  // Read under the same lock as chromium_deadline.
  std::lock_guard lock(chromium_lock_);
  return chromium_seen_.size();
}

// Returns none only when there is no foreground window or its process id is 0. Every later exit
// returns a result carrying the process id, with a kind only when a typeable target was found.
TargetProbe WindowsPlatform::probe_target(bool wait, bool record_element) {
  WindowHandle window = port_->get_foreground_window();
  if (window == 0) return std::nullopt;
  auto ids = port_->get_window_thread_process_id(window);
  if (ids.process_id == 0) return std::nullopt;
  ProbedTarget result;
  result.process_id = ids.process_id;
  // With this program itself in front, the result has a process id and no kind.
  if (ids.process_id == port_->get_current_process_id()) return result;

  // A program without elevation cannot type into an elevated one: leave it alone.
  if (!program_elevated()) {
    auto process = port_->open_process(ids.process_id, win32::process_query_limited_information);
    // When this program is not elevated, a target whose elevation is unknown is skipped just like
    // an elevated one.
    if (!process || is_elevated(*process) != false) return result;
  }

  std::string class_name = utf16_to_utf8_lossy(port_->get_class_name(window, 256));
  std::optional<UiaElement> bare;
  std::int32_t bare_control = 0;
  bool bare_password = false;
  auto kind = uia_focus_facts(ids.process_id, ids.thread_id, record_element, result.element_id,
                              bare, bare_control, bare_password);
  if (kind) {
    // A console window class overrides the kind found through UI Automation with BareCaret.
    result.kind = is_console_class(class_name) ? TargetKind::BareCaret : *kind;
    return result;
  }

  if (class_name == chromium_class) {
    // A new Chromium window turns its page accessibility on a moment after it
    // appears: give each process a grace period before judging it bare.
    Clock::Mono deadline = chromium_deadline(ids.process_id);
    // Without waiting, a process still in its grace period gets no kind and skips the bare test.
    // With waiting, the focus is re-read every chromium_poll, and bare is reset each time so only
    // the latest candidate counts. Past the deadline the bare test decides.
    if (!wait) {
      if (clock_->now() < deadline) return result;
    } else {
      while (clock_->now() < deadline) {
        clock_->sleep_for(chromium_poll);
        bare.reset();
        kind = uia_focus_facts(ids.process_id, ids.thread_id, record_element, result.element_id,
                               bare, bare_control, bare_password);
        if (kind) {
          result.kind = kind;
          return result;
        }
      }
    }
  }

  // The bare test runs only when uia_focus_facts left a candidate element.
  if (bare) result.kind = bare_window_test(*bare, bare_control, bare_password, window, class_name);
  return result;
}

}  // namespace zuli
