/*
 * Simulates windows, processes, GUI threads, the pointer and a UI Automation element tree for
 * tests, answering the desktop port calls from maps and a node vector held under one mutex. A test
 * registers processes, windows and elements, schedules focus changes on the clock and sets fail
 * flags. Each UIA call then counts itself, resolves its handle to an element index through
 * node_for, and returns the stored property or a Win32-style error. Element, pattern and range
 * handles carry only the element index, so any of them leads back to the same node.
 */
#include "win32/sim/sim_desktop.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "win32/text.hpp"

namespace zuli {
namespace {

// These are handle payloads: process and token objects record the pid they were opened for, and
// later calls look the process up again by that pid.
struct SimProcessObject final : PortObject {
  explicit SimProcessObject(std::uint32_t p) : pid(p) {}
  std::uint32_t pid;
};
struct SimTokenObject final : PortObject {
  explicit SimTokenObject(std::uint32_t p) : pid(p) {}
  std::uint32_t pid;
};
struct SimClientObject final : PortObject {};
struct SimWalkerObject final : PortObject {};
// Elements, their patterns and their document ranges all name the element.
struct SimElementObject final : PortObject {
  explicit SimElementObject(SimElementId i) : id(i) {}
  SimElementId id;
};

template <typename Ref>
SimElementId element_id_of(const Ref& ref) {
  // A handle whose object is null or not a SimElementObject yields -1, which node_for reports as
  // element not available.
  const auto* object = dynamic_cast<const SimElementObject*>(ref.object.get());
  return object ? object->id : -1;
}

template <typename Ref>
Ref element_handle(SimElementId id) {
  return Ref{std::make_shared<SimElementObject>(id)};
}

PortError fail(std::uint32_t code, std::string text) {
  return PortError{code, std::move(text)};
}

// Leaves room for a terminating NUL: a buffer of 5 units keeps the first 4 units, and a buffer of
// 0 gives an empty string.
std::u16string truncate_to_buffer(std::u16string text, std::size_t buffer_units) {
  if (buffer_units == 0) return {};
  if (text.size() > buffer_units - 1) text.resize(buffer_units - 1);
  return text;
}

std::u16string exe_part(const std::string& path) {
  // Takes the part after the last backslash, so a path ending in \Zuli\zuli.exe gives zuli.exe; a
  // path with no backslash is kept whole.
  auto slash = path.find_last_of('\\');
  return utf8_to_utf16(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace

// The own process starts with pid 1 and this image path until set_own_process replaces it.
SimDesktop::SimDesktop(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {
  own_.pid = 1;
  own_.image_path = R"(C:\Program Files\Zuli\zuli.exe)";
}

void SimDesktop::set_own_process(SimProcess process) {
  std::lock_guard lock(lock_);
  own_ = std::move(process);
}

std::uint32_t SimDesktop::own_pid() const {
  std::lock_guard lock(lock_);
  return own_.pid;
}

void SimDesktop::add_process(SimProcess process) {
  std::lock_guard lock(lock_);
  processes_[process.pid] = std::move(process);
}

SimProcess& SimDesktop::process(std::uint32_t pid) {
  std::lock_guard lock(lock_);
  // The own process lives apart from processes_, so its pid is checked first; an unknown pid
  // throws from at().
  if (pid == own_.pid) return own_;
  return processes_.at(pid);
}

void SimDesktop::add_window(SimWindow window) {
  std::lock_guard lock(lock_);
  windows_[window.handle] = std::move(window);
}

SimWindow& SimDesktop::window(WindowHandle handle) {
  std::lock_guard lock(lock_);
  return windows_.at(handle);
}

void SimDesktop::set_foreground(WindowHandle handle) {
  std::lock_guard lock(lock_);
  foreground_ = handle;
}

void SimDesktop::set_gui_thread(std::uint32_t thread_id, std::optional<GuiThreadInfo> info) {
  std::lock_guard lock(lock_);
  threads_[thread_id] = info;
}

SimElementId SimDesktop::add_element(SimElement element, std::optional<SimElementId> parent) {
  std::lock_guard lock(lock_);
  // Ids are vector indices in insertion order, so a parent must be added before its children. An
  // element without a runtime id gets a two-part one ending in its index.
  auto id = static_cast<SimElementId>(nodes_.size());
  if (element.runtime_id.empty()) element.runtime_id = {42, id};
  nodes_.push_back(Node{std::move(element), parent, {}});
  if (parent) nodes_.at(static_cast<std::size_t>(*parent)).children.push_back(id);
  return id;
}

SimElement& SimDesktop::element(SimElementId id) {
  std::lock_guard lock(lock_);
  return nodes_.at(static_cast<std::size_t>(id)).element;
}

void SimDesktop::focus(std::optional<SimElementId> id) {
  focus_after(std::chrono::nanoseconds(0), id);
}

void SimDesktop::focus_after(std::chrono::nanoseconds delay, std::optional<SimElementId> id) {
  // The due time is fixed from the clock when this is called. focus_ keeps every change, and
  // uia_get_focused_element picks the one in effect.
  auto at = clock_->now() + std::chrono::duration_cast<Clock::Mono::duration>(delay);
  std::lock_guard lock(lock_);
  focus_.push_back(FocusChange{at, id});
}

void SimDesktop::set_pointer(ScreenPoint point) {
  std::lock_guard lock(lock_);
  pointer_ = point;
}

void SimDesktop::set_element_at_pointer(std::optional<SimElementId> id) {
  std::lock_guard lock(lock_);
  at_pointer_ = id;
}

int SimDesktop::uia_calls() const {
  std::lock_guard lock(lock_);
  return uia_calls_;
}

int SimDesktop::uia_clients_created() const {
  std::lock_guard lock(lock_);
  return uia_clients_;
}

std::vector<std::uint32_t> SimDesktop::client_timeouts_ms() const {
  std::lock_guard lock(lock_);
  return timeouts_;
}

// These helpers take no lock and are called from methods that already hold lock_.
const SimWindow* SimDesktop::find_window(WindowHandle handle) const {
  auto it = windows_.find(handle);
  return it == windows_.end() ? nullptr : &it->second;
}

const SimProcess* SimDesktop::find_process(std::uint32_t pid) const {
  if (pid == own_.pid) return &own_;
  auto it = processes_.find(pid);
  return it == processes_.end() ? nullptr : &it->second;
}

PortResult<const SimDesktop::Node*> SimDesktop::node_for(SimElementId id,
                                                         std::optional<SimRead> read) const {
  // Rejects ids outside the vector, such as -1 from a foreign handle. It then fails with a generic
  // error when the test marked this kind of read as failing on the element.
  if (id < 0 || static_cast<std::size_t>(id) >= nodes_.size())
    return std::unexpected(fail(win32::uia_e_elementnotavailable, "element not available"));
  const Node& node = nodes_[static_cast<std::size_t>(id)];
  if (read && node.element.failing.contains(*read))
    return std::unexpected(fail(win32::e_fail, "Unspecified error"));
  return &node;
}

// ---- Windows, threads and processes ----

WindowHandle SimDesktop::get_foreground_window() {
  std::lock_guard lock(lock_);
  return foreground_;
}

ThreadProcessId SimDesktop::get_window_thread_process_id(WindowHandle window) {
  std::lock_guard lock(lock_);
  const SimWindow* w = find_window(window);
  // An unknown window gives a value-initialized pair.
  if (!w) return {};
  return {w->thread_id, w->pid};
}

std::u16string SimDesktop::get_class_name(WindowHandle window, std::size_t buffer_units) {
  std::lock_guard lock(lock_);
  const SimWindow* w = find_window(window);
  // Window names are stored as UTF-8 and returned as UTF-16 cut to the caller's buffer; unknown
  // windows give an empty string.
  return w ? truncate_to_buffer(utf8_to_utf16(w->class_name), buffer_units) : std::u16string{};
}

std::u16string SimDesktop::get_window_text(WindowHandle window, std::size_t buffer_units) {
  std::lock_guard lock(lock_);
  const SimWindow* w = find_window(window);
  return w ? truncate_to_buffer(utf8_to_utf16(w->title), buffer_units) : std::u16string{};
}

std::uint32_t SimDesktop::get_window_style(WindowHandle window) {
  std::lock_guard lock(lock_);
  const SimWindow* w = find_window(window);
  return w ? w->style : 0;
}

std::optional<GuiThreadInfo> SimDesktop::get_gui_thread_info(std::uint32_t thread_id) {
  std::lock_guard lock(lock_);
  auto it = threads_.find(thread_id);
  // A thread registered with no info answers the same as an unregistered one.
  return it == threads_.end() ? std::nullopt : it->second;
}

std::uint32_t SimDesktop::get_current_process_id() {
  return own_pid();
}

std::uint32_t SimDesktop::get_current_thread_id() {
  // Each calling thread gets its own id on its first call, counting up from 9000, and keeps it for
  // its life.
  static std::atomic<std::uint32_t> next{9000};
  thread_local std::uint32_t id = next++;
  return id;
}

ProcessHandle SimDesktop::get_current_process() {
  // Unlike open_process, this needs no lookup and always returns a handle for the own pid.
  return ProcessHandle{std::make_shared<SimProcessObject>(own_pid())};
}

PortResult<ProcessHandle> SimDesktop::open_process(std::uint32_t process_id, std::uint32_t) {
  std::lock_guard lock(lock_);
  const SimProcess* p = find_process(process_id);
  // Pid 0 and unknown pids are rejected before the can_open flag is consulted.
  if (process_id == 0 || !p)
    return std::unexpected(fail(win32::error_invalid_parameter, "The parameter is incorrect."));
  if (!p->can_open) return std::unexpected(fail(win32::error_access_denied, "Access is denied."));
  return ProcessHandle{std::make_shared<SimProcessObject>(process_id)};
}

PortResult<std::u16string> SimDesktop::query_full_process_image_name(const ProcessHandle& process,
                                                                     std::size_t buffer_units) {
  std::lock_guard lock(lock_);
  // Only handles made here resolve. Another object type or an unknown pid fails as an invalid
  // parameter, and then image_readable decides access.
  const auto* object = dynamic_cast<const SimProcessObject*>(process.object.get());
  const SimProcess* p = object ? find_process(object->pid) : nullptr;
  if (!p)
    return std::unexpected(fail(win32::error_invalid_parameter, "The parameter is incorrect."));
  if (!p->image_readable)
    return std::unexpected(fail(win32::error_access_denied, "Access is denied."));
  auto path = utf8_to_utf16(p->image_path);
  // The buffer must hold the path plus a NUL: a 30-unit path needs at least 31 units, or the call
  // fails.
  if (path.size() + 1 > buffer_units)
    return std::unexpected(fail(122, "The data area passed to a system call is too small."));
  return path;
}

PortResult<std::uint64_t> SimDesktop::get_process_creation_time(const ProcessHandle& process) {
  std::lock_guard lock(lock_);
  const auto* object = dynamic_cast<const SimProcessObject*>(process.object.get());
  const SimProcess* p = object ? find_process(object->pid) : nullptr;
  // Creation time fails as access denied when the test left it unset.
  if (!p || !p->creation_time)
    return std::unexpected(fail(win32::error_access_denied, "Access is denied."));
  return *p->creation_time;
}

PortResult<TokenHandle> SimDesktop::open_process_token(const ProcessHandle& process) {
  std::lock_guard lock(lock_);
  const auto* object = dynamic_cast<const SimProcessObject*>(process.object.get());
  const SimProcess* p = object ? find_process(object->pid) : nullptr;
  // A token opens only when the process has a known elevation value, which get_token_elevation
  // then returns.
  if (!p || !p->elevated)
    return std::unexpected(fail(win32::error_access_denied, "Access is denied."));
  return TokenHandle{std::make_shared<SimTokenObject>(p->pid)};
}

PortResult<bool> SimDesktop::get_token_elevation(const TokenHandle& token) {
  std::lock_guard lock(lock_);
  const auto* object = dynamic_cast<const SimTokenObject*>(token.object.get());
  const SimProcess* p = object ? find_process(object->pid) : nullptr;
  if (!p || !p->elevated)
    return std::unexpected(fail(win32::error_access_denied, "Access is denied."));
  return *p->elevated;
}

PortResult<std::vector<ProcessEntry>> SimDesktop::process_snapshot() {
  std::lock_guard lock(lock_);
  if (fail_snapshot) return std::unexpected(fail(win32::error_access_denied, "Access is denied."));
  std::vector<ProcessEntry> entries;
  // The own process is listed first, then the others in processes_ order, each with only the file
  // part of its image path.
  entries.push_back({own_.pid, own_.parent_pid, exe_part(own_.image_path)});
  for (const auto& [pid, p] : processes_)
    entries.push_back({pid, p.parent_pid, exe_part(p.image_path)});
  return entries;
}

PortResult<ScreenPoint> SimDesktop::get_cursor_pos() {
  std::lock_guard lock(lock_);
  if (fail_cursor_pos)
    return std::unexpected(fail(win32::error_access_denied, "Access is denied."));
  return pointer_;
}

// ---- UI Automation ----

PortResult<UiaClient> SimDesktop::uia_create_client() {
  std::lock_guard lock(lock_);
  // Every UIA call increments uia_calls_ under the lock, whether it fails or not, so a test can
  // count the calls made.
  ++uia_calls_;
  if (fail_uia_client) return std::unexpected(fail(0x80040154, "Class not registered"));
  // A failed creation counts as a call but not as a client.
  ++uia_clients_;
  return UiaClient{std::make_shared<SimClientObject>()};
}

PortResult<void> SimDesktop::uia_set_connection_timeout(const UiaClient&,
                                                        std::uint32_t timeout_ms) {
  std::lock_guard lock(lock_);
  ++uia_calls_;
  // Timeouts are recorded only when second_generation_client is set; otherwise the call fails as
  // an unsupported interface.
  if (!second_generation_client)
    return std::unexpected(fail(win32::e_nointerface, "No such interface supported"));
  timeouts_.push_back(timeout_ms);
  return {};
}

PortResult<void> SimDesktop::uia_set_transaction_timeout(const UiaClient&,
                                                         std::uint32_t timeout_ms) {
  // Shares the connection-timeout path, so transaction timeouts land in the same list and count as
  // a call there.
  return uia_set_connection_timeout({}, timeout_ms);
}

PortResult<std::optional<UiaElement>> SimDesktop::uia_get_focused_element(const UiaClient&) {
  std::lock_guard lock(lock_);
  ++uia_calls_;
  if (fail_focused_element) return std::unexpected(fail(win32::e_fail, "Unspecified error"));
  auto now = clock_->now();
  std::optional<SimElementId> focused;
  std::optional<Clock::Mono> latest;
  // Picks the latest change at or before now, and because of >= a later-queued change at the same
  // time wins. For example, focus changes to 3 at t+0 and to 5 at t+10 ms give 3 until t+10 ms,
  // then 5; a change to none clears focus.
  for (const auto& change : focus_) {
    if (change.at <= now && (!latest || change.at >= *latest)) {
      latest = change.at;
      focused = change.id;
    }
  }
  if (!focused) return std::optional<UiaElement>{};
  return std::optional<UiaElement>{element_handle<UiaElement>(*focused)};
}

PortResult<std::optional<UiaElement>> SimDesktop::uia_element_from_point(const UiaClient&,
                                                                         ScreenPoint) {
  std::lock_guard lock(lock_);
  ++uia_calls_;
  if (fail_element_from_point) return std::unexpected(fail(win32::e_fail, "Unspecified error"));
  // The point argument is ignored; the answer is whatever set_element_at_pointer stored.
  if (!at_pointer_) return std::optional<UiaElement>{};
  return std::optional<UiaElement>{element_handle<UiaElement>(*at_pointer_)};
}

PortResult<RuntimeIdArray> SimDesktop::uia_get_runtime_id(const UiaElement& element) {
  std::lock_guard lock(lock_);
  ++uia_calls_;
  auto node = node_for(element_id_of(element), SimRead::runtime_id);
  if (!node) return std::unexpected(node.error());
  const SimElement& e = (*node)->element;
  // The dimensions and element byte count come from the element as set by the test, alongside the
  // id values.
  return RuntimeIdArray{e.runtime_id_dimensions, e.runtime_id_element_bytes, e.runtime_id};
}

PortResult<std::uint32_t> SimDesktop::uia_get_process_id(const UiaElement& element) {
  std::lock_guard lock(lock_);
  ++uia_calls_;
  auto node = node_for(element_id_of(element), SimRead::process_id);
  if (!node) return std::unexpected(node.error());
  return (*node)->element.pid;
}

PortResult<std::int32_t> SimDesktop::uia_get_control_type(const UiaElement& element) {
  std::lock_guard lock(lock_);
  ++uia_calls_;
  auto node = node_for(element_id_of(element), SimRead::control_type);
  if (!node) return std::unexpected(node.error());
  return (*node)->element.control_type;
}

PortResult<bool> SimDesktop::uia_get_is_password(const UiaElement& element) {
  std::lock_guard lock(lock_);
  ++uia_calls_;
  auto node = node_for(element_id_of(element), SimRead::is_password);
  if (!node) return std::unexpected(node.error());
  return (*node)->element.password;
}

PortResult<std::optional<UiaValuePattern>> SimDesktop::uia_get_value_pattern(
    const UiaElement& element) {
  std::lock_guard lock(lock_);
  ++uia_calls_;
  auto id = element_id_of(element);
  auto node = node_for(id, SimRead::value_pattern);
  if (!node) return std::unexpected(node.error());
  // A value pattern exists only when the element's value_read_only is set, and the pattern handle
  // reuses the element index.
  if (!(*node)->element.value_read_only) return std::optional<UiaValuePattern>{};
  return std::optional<UiaValuePattern>{element_handle<UiaValuePattern>(id)};
}

PortResult<bool> SimDesktop::uia_value_is_read_only(const UiaValuePattern& pattern) {
  std::lock_guard lock(lock_);
  ++uia_calls_;
  auto node = node_for(element_id_of(pattern), SimRead::value_read_only);
  if (!node) return std::unexpected(node.error());
  // An unset value would read as read-only, though uia_get_value_pattern gives no pattern in that
  // case.
  return (*node)->element.value_read_only.value_or(true);
}

PortResult<std::u16string> SimDesktop::uia_get_aria_properties(const UiaElement& element) {
  std::lock_guard lock(lock_);
  ++uia_calls_;
  auto node = node_for(element_id_of(element), SimRead::aria_properties);
  if (!node) return std::unexpected(node.error());
  return utf8_to_utf16((*node)->element.aria_properties);
}

PortResult<WindowHandle> SimDesktop::uia_get_native_window(const UiaElement& element) {
  std::lock_guard lock(lock_);
  ++uia_calls_;
  auto node = node_for(element_id_of(element), SimRead::native_window);
  if (!node) return std::unexpected(node.error());
  return (*node)->element.native_window;
}

PortResult<bool> SimDesktop::uia_has_keyboard_focus(const UiaElement& element) {
  std::lock_guard lock(lock_);
  ++uia_calls_;
  auto node = node_for(element_id_of(element), SimRead::keyboard_focus);
  if (!node) return std::unexpected(node.error());
  return (*node)->element.keyboard_focus;
}

PortResult<std::optional<UiaTextPattern>> SimDesktop::uia_get_text_pattern(
    const UiaElement& element) {
  std::lock_guard lock(lock_);
  ++uia_calls_;
  auto id = element_id_of(element);
  auto node = node_for(id, SimRead::text_pattern);
  if (!node) return std::unexpected(node.error());
  // As with values, a text pattern exists only when text_read_only is set; the range from
  // uia_text_document_range again carries the element index.
  if (!(*node)->element.text_read_only) return std::optional<UiaTextPattern>{};
  return std::optional<UiaTextPattern>{element_handle<UiaTextPattern>(id)};
}

PortResult<UiaTextRange> SimDesktop::uia_text_document_range(const UiaTextPattern& pattern) {
  std::lock_guard lock(lock_);
  ++uia_calls_;
  auto id = element_id_of(pattern);
  auto node = node_for(id, SimRead::document_range);
  if (!node) return std::unexpected(node.error());
  return element_handle<UiaTextRange>(id);
}

PortResult<UiaVariant> SimDesktop::uia_range_get_attribute(const UiaTextRange& range,
                                                           std::int32_t attribute_id) {
  std::lock_guard lock(lock_);
  ++uia_calls_;
  auto node = node_for(element_id_of(range), SimRead::range_attribute);
  if (!node) return std::unexpected(node.error());
  // Only the read-only attribute is answered. Any other id, or an element with no text_read_only,
  // gives an empty variant object.
  if (attribute_id != win32::uia_is_read_only_attribute) return UiaVariant{VariantObject{}};
  return (*node)->element.text_read_only.value_or(UiaVariant{VariantObject{}});
}

PortResult<UiaTreeWalker> SimDesktop::uia_raw_view_walker(const UiaClient&) {
  std::lock_guard lock(lock_);
  ++uia_calls_;
  if (fail_walker) return std::unexpected(fail(win32::e_fail, "Unspecified error"));
  return UiaTreeWalker{std::make_shared<SimWalkerObject>()};
}

PortResult<std::optional<UiaElement>> SimDesktop::uia_walker_parent(const UiaTreeWalker&,
                                                                    const UiaElement& element) {
  std::lock_guard lock(lock_);
  ++uia_calls_;
  auto node = node_for(element_id_of(element), SimRead::parent);
  if (!node) return std::unexpected(node.error());
  // A root element, added without a parent, has no parent to return.
  if (!(*node)->parent) return std::optional<UiaElement>{};
  return std::optional<UiaElement>{element_handle<UiaElement>(*(*node)->parent)};
}

PortResult<std::optional<UiaElement>> SimDesktop::uia_walker_first_child(
    const UiaTreeWalker&, const UiaElement& element) {
  std::lock_guard lock(lock_);
  ++uia_calls_;
  auto node = node_for(element_id_of(element), SimRead::first_child);
  if (!node) return std::unexpected(node.error());
  // The first child is the earliest added child.
  if ((*node)->children.empty()) return std::optional<UiaElement>{};
  return std::optional<UiaElement>{element_handle<UiaElement>((*node)->children.front())};
}

PortResult<std::optional<UiaElement>> SimDesktop::uia_walker_next_sibling(
    const UiaTreeWalker&, const UiaElement& element) {
  std::lock_guard lock(lock_);
  ++uia_calls_;
  auto id = element_id_of(element);
  auto node = node_for(id, SimRead::next_sibling);
  if (!node) return std::unexpected(node.error());
  if (!(*node)->parent) return std::optional<UiaElement>{};
  // Finds the element in its parent's children list and steps one on; the last child, or a root,
  // has no next sibling.
  const auto& siblings = nodes_[static_cast<std::size_t>(*(*node)->parent)].children;
  auto it = std::find(siblings.begin(), siblings.end(), id);
  if (it == siblings.end() || ++it == siblings.end()) return std::optional<UiaElement>{};
  return std::optional<UiaElement>{element_handle<UiaElement>(*it)};
}

}  // namespace zuli
