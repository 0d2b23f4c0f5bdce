// Driving the headless shell: the control lines read from the control input
// (on the control reader's thread) and the in-process requests (any thread).
// Each request's work is posted to the UI thread, in order; the screen
// requests apply at once, under the window lock.
#include "shell/headless/headless_shell.hpp"

#include "json/json.hpp"
#include "shell/headless/headless_shell_internal.hpp"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace zuli {

using headless_internal::no_window;
using headless_internal::to_extent;
using headless_internal::window_act;

namespace {

// A member of a control request as a number, if it is one.
std::optional<double> number_member(const json::Value& request, std::string_view key) {
  const json::Value* v = request.find(key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->as_number();
}

std::optional<PhysicalRect> rect_of(const json::Value& value) {
  auto x = number_member(value, "x");
  auto y = number_member(value, "y");
  auto width = number_member(value, "width");
  auto height = number_member(value, "height");
  if (!x || !y || !width || !height || *width < 0 || *height < 0) return std::nullopt;
  return PhysicalRect{{static_cast<std::int32_t>(*x), static_cast<std::int32_t>(*y)},
                      {to_extent(*width), to_extent(*height)}};
}

json::Value display_json(const Display& d) {
  return json::Value::object({{"name", d.name},
                              {"x", d.bounds.position.x},
                              {"y", d.bounds.position.y},
                              {"width", d.bounds.size.width},
                              {"height", d.bounds.size.height},
                              {"scale", d.scale_factor}});
}

}  // namespace

// Each failure is recorded as a control_error act that carries this line, never returned. A parse
// error or a page request becomes such an act, and a blank line parses to an empty request and is
// dropped with no act.
void HeadlessShell::handle_control_line(std::string_view line) {
  // The lambda captures `line` by reference, which holds because handle_screen_request calls it
  // synchronously within this call.
  auto control_error = [&](std::string error) {
    record(control_error_act(std::move(error), line));
  };
  auto parsed = parse_control_line(line);
  if (!parsed) return control_error(std::move(parsed.error()));
  if (!*parsed) return;  // a blank line
  ControlRequest& request = **parsed;

  if (auto* command = std::get_if<ControlCommand>(&request)) {
    // The name is copied before `command->name` is moved into request_command, because the reply
    // also needs it for its command_result act.
    std::string name = command->name;
    request_command(std::move(command->name), std::move(command->args),
                    [this, id = std::move(command->id), name](CommandResult result) {
                      json::Value act = json::Value::object(
                          {{"act", "command_result"}, {"id", id}, {"name", name}});
                      if (result) {
                        act.set("ok", true);
                        act.set("value", std::move(*result));
                      } else {
                        act.set("ok", false);
                        act.set("error", std::move(result.error()));
                      }
                      record(std::move(act));
                    });
  } else if (auto* close = std::get_if<ControlClose>(&request)) {
    request_close(std::move(close->label));
  } else if (auto* click = std::get_if<ControlTrayClick>(&request)) {
    request_tray_click(std::move(click->item));
  } else if (auto* exit = std::get_if<ControlExit>(&request)) {
    // In turn with the requests before it, which run on the UI thread first.
    post_to_main([this, code = exit->code] { request_exit(code); });
  } else if (auto* screen = std::get_if<ControlScreen>(&request)) {
    // Unlike the other requests, screen requests are applied right here on the calling thread, not
    // posted to the UI thread.
    handle_screen_request(screen->word, screen->request, control_error);
  } else {
    // The page requests: this shell has no pages.
    control_error(fmt::format("the headless shell takes no {} request", control_word(request)));
  }
}

// A word matching none of the four branches falls through with no act and no error.
void HeadlessShell::handle_screen_request(std::string_view word, const json::Value& request,
                                          const std::function<void(std::string)>& control_error) {
  if (word == "displays") {
    const json::Value* list = request.find("displays");
    if (list == nullptr || !list->is_array())
      return control_error("a displays request needs a \"displays\" list");
    // Every item is checked before anything changes: one bad item returns a control error and the
    // current displays stay as they were. An empty list passes through to set_displays.
    std::vector<HeadlessDisplay> displays;
    for (const auto& item : list->as_array()) {
      auto bounds = rect_of(item);
      if (!bounds) return control_error("a display needs x, y, width and height");
      HeadlessDisplay d;
      d.display.bounds = *bounds;
      d.display.work_area = *bounds;
      // A work_area that is present must be a full rect; when absent, the work area stays equal to
      // the bounds set just above.
      if (const json::Value* area = item.find("work_area"); area != nullptr) {
        auto work = rect_of(*area);
        if (!work) return control_error("a work area needs x, y, width and height");
        d.display.work_area = *work;
      }
      // A "scale" that is missing or not a number keeps the default scale. The `!(*scale > 0)`
      // form also refuses NaN, which `*scale <= 0` would let through.
      if (auto scale = number_member(item, "scale")) {
        if (!(*scale > 0)) return control_error("a display's scale must be above 0");
        d.display.scale_factor = *scale;
      }
      if (const json::Value* name = item.find("name"); name != nullptr && name->is_string())
        d.display.name = name->as_string();
      // A "primary" that is present but not a boolean counts as false rather than as an error.
      if (const json::Value* primary = item.find("primary"); primary != nullptr)
        d.primary = primary->is_bool() && primary->as_bool();
      displays.push_back(std::move(d));
    }
    // The echoed act is built before set_displays takes the vector by move, then recorded after
    // the change.
    json::Value act = json::Value::object({{"act", "displays_set"}});
    json::Value shown = json::Value::array();
    for (const auto& d : displays) shown.as_array().push_back(display_json(d.display));
    act.set("displays", std::move(shown));
    set_displays(std::move(displays));
    record(std::move(act));
  } else if (word == "pointer") {
    auto x = number_member(request, "x");
    auto y = number_member(request, "y");
    // With neither coordinate the pointer becomes unreadable (nullopt). With only one coordinate
    // the request is refused.
    if (x.has_value() != y.has_value()) return control_error("a pointer needs both x and y");
    set_pointer(x ? std::optional(PointerPosition{*x, *y}) : std::nullopt);
  } else if (word == "window_geometry") {
    const json::Value* label = request.find("label");
    auto rect = rect_of(request);
    if (label == nullptr || !label->is_string() || !rect)
      return control_error("a window_geometry request needs label, x, y, width and height");
    // The outer size starts as the inner size, and each outer member overrides one side. For
    // example, width 444, height 69 and outer_height 80 give an outer size of 444 x 80.
    HeadlessGeometry g{rect->position, rect->size, rect->size};
    auto outer_w = number_member(request, "outer_width");
    auto outer_h = number_member(request, "outer_height");
    if (outer_w) g.outer.width = to_extent(*outer_w);
    if (outer_h) g.outer.height = to_extent(*outer_h);
    if (auto set = set_window_geometry(label->as_string(), g); !set)
      return control_error(set.error());
  } else if (word == "fail") {
    const json::Value* op = request.find("op");
    if (op == nullptr || !op->is_string()) return control_error("a fail request needs an \"op\"");
    const json::Value* error = request.find("error");
    // An "error" that is missing or not a string gives nullopt, which clears the named operation's
    // failure.
    fail_operation(op->as_string(), error != nullptr && error->is_string()
                                        ? std::optional(error->as_string())
                                        : std::nullopt);
  }
}

// --- driving ---

void HeadlessShell::request_command(std::string name, json::Value args, CommandReply reply) {
  // The flag is shared by every copy of `once`, so only the first result reaches `reply` however
  // often dispatch_command answers. An empty `reply` is skipped.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  CommandReply once = [answered, reply = std::move(reply)](CommandResult result) {
    if (answered->exchange(true)) return;  // a command answers once
    if (reply) reply(std::move(result));
  };
  post_to_main(
      [this, name = std::move(name), args = std::move(args), once = std::move(once)]() mutable {
        // Recording on the UI thread just before dispatch puts the "command" act ahead of its
        // "command_result".
        record(json::Value::object({{"act", "command"}, {"name", name}, {"args", args}}));
        dispatch_command(name, args, std::move(once));
      });
}

void HeadlessShell::request_close(std::string label) {
  // Whether the window exists is judged when the posted work runs, not when the close is
  // requested.
  post_to_main([this, label = std::move(label)] {
    if (!window_exists(label)) {
      record(json::Value::object({{"act", "control_error"}, {"error", no_window(label)}}));
      return;
    }
    record(window_act("close_requested", label));
    // The window is checked again after close_allowed, so destroy_window is only called for a
    // label that still exists.
    if (close_allowed(label) && window_exists(label)) destroy_window(label);
  });
}

void HeadlessShell::request_tray_click(std::string item_id) {
  post_to_main([this, item_id = std::move(item_id)] {
    {
      // A click on a check item flips its check, as a desktop's menu does.
      std::lock_guard guard(windows_lock_);
      if (screen_->tray)
        if (const MenuItem* item = screen_->tray->find(item_id);
            item != nullptr && item->kind == MenuItemKind::Check)
          (void)screen_->tray->set_checked(item_id, !item->checked);
    }
    record(json::Value::object({{"act", "tray_click"}, {"id", item_id}}));
    // The handler runs after the flip, so it sees the check item's new state.
    if (tray_event_handler_) tray_event_handler_(*this, item_id);
  });
}

// invoke waits on the answer's condition variable when run() loops on another thread. Otherwise,
// with no loop or on the UI thread itself, it drives the queue through run_pending until the
// answer or the deadline.
CommandResult HeadlessShell::invoke(std::string_view name, const json::Value& args,
                                    std::chrono::milliseconds timeout) {
  struct Answer {
    std::mutex lock;
    std::condition_variable ready;
    std::optional<CommandResult> result;
    std::atomic<bool> done{false};
    bool abandoned = false;  // the caller has returned; the shell may be gone
  };
  auto answer = std::make_shared<Answer>();
  // The reply may run on another thread after the caller has seen `done`. It
  // holds the answer's lock for as long as it touches the shell, and the
  // caller takes that lock before returning, so the shell outlives the reply.
  // Lock order: the answer's lock, then queue_lock_.
  request_command(std::string(name), args, [this, answer](CommandResult result) {
    std::lock_guard guard(answer->lock);
    if (answer->abandoned) return;
    answer->result = std::move(result);
    answer->done = true;
    answer->ready.notify_all();
    { std::lock_guard queue_guard(queue_lock_); }
    queue_changed_.notify_all();
  });
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool loop_elsewhere = false;
  {
    std::lock_guard guard(queue_lock_);
    // running_ is read under queue_lock_, the lock that run() uses to set it.
    loop_elsewhere = running_ && !on_ui_thread();
  }
  if (loop_elsewhere) {
    std::unique_lock lock(answer->lock);
    answer->ready.wait_until(lock, deadline, [&] { return answer->result.has_value(); });
  } else {
    // Each pass runs what is queued, then sleeps until new work arrives or the answer lands. A
    // false return from wait_until means the deadline passed.
    while (!answer->done) {
      run_pending();
      std::unique_lock lock(queue_lock_);
      if (!queue_changed_.wait_until(lock, deadline,
                                     [&] { return !queue_.empty() || answer->done.load(); }))
        break;
    }
  }
  // This lock waits out any reply that is running now, and `abandoned` turns every later reply
  // into a no-op.
  std::lock_guard guard(answer->lock);
  answer->abandoned = true;
  // A zero timeout with no loop still runs the queued work once, so an immediate answer is
  // returned rather than "timed out".
  if (!answer->result) return std::unexpected(std::string("timed out"));
  return std::move(*answer->result);
}

}  // namespace zuli
