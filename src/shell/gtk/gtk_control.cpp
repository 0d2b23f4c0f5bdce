// The GTK shell's test channel: control lines read on the control reader's
// thread, each request's work posted to the UI thread; page scripts and
// snapshots answer there, asynchronously, into the trace.
#include "shell/gtk/gtk_shell_internal.hpp"

namespace zuli::gtk_internal {

// --- the test channel ---

void GtkShell::handle_control_line(std::string_view line) {
  // Refusals are traced together with the line that caused them.
  auto control_error = [&](std::string error) {
    record(control_error_act(std::move(error), line));
  };
  auto parsed = parse_control_line(line);
  if (!parsed) return control_error(std::move(parsed.error()));
  // A blank line is neither run nor traced.
  if (!*parsed) return;  // a blank line
  ControlRequest& request = **parsed;

  if (auto* command = std::get_if<ControlCommand>(&request)) {
    // Each request is moved into a closure posted to the UI thread, so nothing there depends on
    // line or parsed after this returns.
    post_to_main([this, command = std::move(*command)] {
      record(json::Value::object({{"act", "command"}, {"name", command.name}}));
      dispatch_command(command.name, command.args,
                       [this, name = command.name, id = command.id](CommandResult result) {
                         json::Value act = json::Value::object(
                             {{"act", "command_result"}, {"id", id}, {"name", name}});
                         act.set("ok", result.has_value());
                         if (result)
                           act.set("value", std::move(*result));
                         else
                           act.set("error", result.error());
                         record(std::move(act));
                       });
    });
  } else if (auto* script = std::get_if<ControlScript>(&request)) {
    post_to_main([this, script = std::move(*script)] {
      run_script(script.label, script.source, script.id);
    });
  } else if (auto* shot = std::get_if<ControlSnapshot>(&request)) {
    post_to_main([this, shot = std::move(*shot)] { snapshot(shot.label, shot.path, shot.id); });
  } else if (auto* close = std::get_if<ControlClose>(&request)) {
    post_to_main([this, label = std::move(close->label)] {
      // An unknown label is dropped untraced; a known one is traced as close_requested and
      // destroyed only if close_allowed agrees and the window still exists.
      if (GtkWin* w = find(label)) {
        record(json::Value::object({{"act", "close_requested"}, {"label", label}}));
        if (close_allowed(label) && window_exists(label)) gtk_widget_destroy(w->window);
      }
    });
  } else if (auto* show = std::get_if<ControlShow>(&request)) {
    post_to_main([this, label = std::move(show->label)] {
      // A failed show is traced as a control_error with show_window's text but, unlike a refused
      // line, without the line.
      if (auto shown = show_window(label); !shown)
        record(json::Value::object({{"act", "control_error"}, {"error", shown.error()}}));
    });
  } else if (auto* terminate = std::get_if<ControlTerminateWebProcess>(&request)) {
    post_to_main([this, label = std::move(terminate->label), reported = terminate->reported] {
      if (GtkWin* w = find(label)) {
        // WebKit tells of the end before the call returns: unreported, the
        // shell does not hear it.
        ends_unreported_ = !reported;
        webkit_web_view_terminate_web_process(w->view);
        // Reset right after the call, so only ends reported during this call go unheard.
        ends_unreported_ = false;
      } else {
        record(json::Value::object({{"act", "control_error"}, {"error", no_window(label)}}));
      }
    });
  } else if (auto* click = std::get_if<ControlTrayClick>(&request)) {
    post_to_main([this, item = std::move(click->item)] {
      // The click is traced even when no tray handler is set.
      record(json::Value::object({{"act", "tray_click"}, {"id", item}}));
      if (tray_event_handler_) tray_event_handler_(*this, item);
    });
  } else if (auto* exit = std::get_if<ControlExit>(&request)) {
    post_to_main([this, code = exit->code] { request_exit(code); });
  } else {
    // The headless shell's screen requests: this shell has a real screen.
    control_error("the GTK shell takes no " + std::string(control_word(request)) + " request");
  }
}

void GtkShell::run_script(const std::string& label, const std::string& source, json::Value id) {
  GtkWin* w = find(label);
  // A script for an unknown window is answered at once in the trace with ok false.
  if (w == nullptr) {
    record(json::Value::object(
        {{"act", "script_result"}, {"id", id}, {"ok", false}, {"error", no_window(label)}}));
    return;
  }
  // The body's value comes back as JSON text.
  const std::string body =
      "return JSON.stringify(await (async () => {" + source + "\n})()) ?? 'null';";
  // Passed to the callback as a raw pointer; the callback takes it into a unique_ptr, freeing it
  // once.
  struct Call {
    GtkShell* shell;
    json::Value id;
  };
  webkit_web_view_call_async_javascript_function(
      w->view, body.c_str(), gssize(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(object), result, &error);
        json::Value act = json::Value::object({{"act", "script_result"}, {"id", call->id}});
        if (value == nullptr) {
          act.set("ok", false);
          // Without an error message the error text is just "failed".
          act.set("error", std::string(error != nullptr ? error->message : "failed"));
          if (error != nullptr) g_error_free(error);
        } else {
          GFreeString text{jsc_value_to_string(value)};
          // Text that does not parse as JSON gives value null, still with ok true.
          auto parsed = json::parse(text.text != nullptr ? text.text : "null");
          act.set("ok", true);
          act.set("value", parsed ? std::move(*parsed) : json::Value(nullptr));
          g_object_unref(value);
        }
        call->shell->record(std::move(act));
      },
      new Call{this, std::move(id)});
}

void GtkShell::snapshot(const std::string& label, const std::string& path, json::Value id) {
  GtkWin* w = find(label);
  // An unknown window or an empty path is traced with ok false and no path, and no snapshot is
  // taken.
  if (w == nullptr || path.empty()) {
    record(json::Value::object({{"act", "snapshot"}, {"id", id}, {"ok", false}}));
    return;
  }
  struct Call {
    GtkShell* shell;
    std::string path;
    json::Value id;
  };
  webkit_web_view_get_snapshot(
      w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
      nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), result, &error);
        bool ok = false;
        if (surface != nullptr) {
          // ok is true only when a surface came back and the PNG was written; the WebKit error
          // text is freed, not traced.
          ok = cairo_surface_write_to_png(surface, call->path.c_str()) == CAIRO_STATUS_SUCCESS;
          cairo_surface_destroy(surface);
        }
        if (error != nullptr) g_error_free(error);
        call->shell->record(json::Value::object(
            {{"act", "snapshot"}, {"id", call->id}, {"ok", ok}, {"path", call->path}}));
      },
      new Call{this, path, std::move(id)});
}

}  // namespace zuli::gtk_internal
