// The GTK shell's test channel: control lines read on the control reader's
// thread, each request's work posted to the UI thread; page scripts and
// snapshots answer there, asynchronously, into the trace.
#include "shell/gtk/gtk_shell_internal.hpp"

namespace zuli::gtk_internal {

// --- the test channel ---

void GtkShell::handle_control_line(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  auto control_error = [&](std::string error) {
    record(json::Value::object({{"act", "control_error"}, {"error", std::move(error)}}));
  };
  auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return control_error("a request is a JSON object");
  const json::Value request = std::move(*parsed);
  auto text = [&](std::string_view key) -> std::string {
    const json::Value* v = request.find(key);
    return v != nullptr && v->is_string() ? v->as_string() : std::string();
  };
  json::Value id = request.find("id") != nullptr ? *request.find("id") : json::Value(nullptr);
  const std::string word = text("request");
  if (word == "command") {
    json::Value args =
        request.find("args") != nullptr ? *request.find("args") : json::Value::object();
    const std::string name = text("name");
    post_to_main([this, name, args, id] {
      record(json::Value::object({{"act", "command"}, {"name", name}}));
      dispatch_command(name, args, [this, name, id](CommandResult result) {
        json::Value act =
            json::Value::object({{"act", "command_result"}, {"id", id}, {"name", name}});
        act.set("ok", result.has_value());
        if (result)
          act.set("value", std::move(*result));
        else
          act.set("error", result.error());
        record(std::move(act));
      });
    });
  } else if (word == "script") {
    post_to_main([this, label = text("label"), source = text("source"), id] {
      run_script(label, source, id);
    });
  } else if (word == "snapshot") {
    post_to_main(
        [this, label = text("label"), path = text("path"), id] { snapshot(label, path, id); });
  } else if (word == "close") {
    post_to_main([this, label = text("label")] {
      if (GtkWin* w = find(label)) {
        record(json::Value::object({{"act", "close_requested"}, {"label", label}}));
        if (close_allowed(label) && window_exists(label)) gtk_widget_destroy(w->window);
      }
    });
  } else if (word == "show") {
    post_to_main([this, label = text("label")] {
      if (auto shown = show_window(label); !shown)
        record(json::Value::object({{"act", "control_error"}, {"error", shown.error()}}));
    });
  } else if (word == "terminate_web_process") {
    post_to_main([this, label = text("label")] {
      if (GtkWin* w = find(label))
        webkit_web_view_terminate_web_process(w->view);
      else
        record(json::Value::object({{"act", "control_error"}, {"error", no_window(label)}}));
    });
  } else if (word == "tray_click") {
    post_to_main([this, item = text("id")] {
      record(json::Value::object({{"act", "tray_click"}, {"id", item}}));
      if (tray_event_handler_) tray_event_handler_(*this, item);
    });
  } else if (word == "exit") {
    const json::Value* code = request.find("code");
    const int value =
        code != nullptr && code->is_u64() && code->as_u64() <= 255 ? int(code->as_u64()) : 0;
    post_to_main([this, value] { request_exit(value); });
  } else {
    control_error("unknown request " + word);
  }
}

void GtkShell::run_script(const std::string& label, const std::string& source, json::Value id) {
  GtkWin* w = find(label);
  if (w == nullptr) {
    record(json::Value::object(
        {{"act", "script_result"}, {"id", id}, {"ok", false}, {"error", no_window(label)}}));
    return;
  }
  // The body's value comes back as JSON text.
  const std::string body =
      "return JSON.stringify(await (async () => {" + source + "\n})()) ?? 'null';";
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
          act.set("error", std::string(error != nullptr ? error->message : "failed"));
          if (error != nullptr) g_error_free(error);
        } else {
          GFreeString text{jsc_value_to_string(value)};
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
