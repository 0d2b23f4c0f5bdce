// The GTK shell's pages: the embedded assets served over the app scheme, the
// bridge script each page gets and the messages it sends (answered on the UI
// thread, whichever thread the command answers from), the navigation policy,
// and events sent to the pages (from any thread, run on the UI thread).
#include "shell/gtk/gtk_shell_internal.hpp"
#include "shell/page_size.hpp"

namespace zuli {

// True only when the URI starts with kAppOrigin and the next character is '/'; the bare origin, or
// the origin followed directly by other characters, is not an app page.
bool is_app_uri(std::string_view uri) {
  return uri.starts_with(kAppOrigin) && uri.size() > kAppOrigin.size() &&
         uri[kAppOrigin.size()] == '/';
}

// The label goes in as a JSON string literal, so quotes or backslashes in it cannot break the
// script.
std::string bridge_script(std::string_view label) {
  std::string script = "(() => {\nconst LABEL = ";
  script += json::write(json::Value(label));
  // The script does nothing outside pages of the app scheme, when the bridge is already installed,
  // or without the zuli message handler. Each call posts a JSON text and resolves with the
  // answer's value or rejects with its error. Both globals are defined read-only and
  // non-configurable, so a page cannot replace them. Dispatch walks a copy of a listener set so a
  // handler may unlisten mid-dispatch, and one handler's throw is logged without stopping the
  // rest. Undefined invoke args become {}, an undefined emit payload null.
  script += R"JS(;
if (location.protocol !== 'zuli:' || location.host !== 'app' || window.__zuliBridge) return;
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zuli;
if (!handler) return;
const call = (message) => handler.postMessage(JSON.stringify(message)).then((text) => {
  const answer = JSON.parse(text);
  if (answer.ok) return answer.value;
  throw new Error(answer.error);
});
const listeners = new Map();
const bridge = Object.freeze({
  label: LABEL,
  invoke: (cmd, args) => call({ kind: 'invoke', cmd: String(cmd), args: args === undefined ? {} : args }),
  listen: (event, handler) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (payload) => handler(payload);
    listeners.get(name).add(entry);
    return () => { const set = listeners.get(name); if (set) set.delete(entry); };
  },
  emit: (event, payload) => call({ kind: 'emit', event: String(event), payload: payload === undefined ? null : payload }),
  setSize: (width, height) => call({ kind: 'set_size', width: Number(width), height: Number(height) }),
  startDragging: () => call({ kind: 'start_dragging' }),
});
Object.defineProperty(window, '__zuliBridge', { value: bridge });
Object.defineProperty(window, '__zuliDispatch', { value: (event, payload) => {
  const set = listeners.get(event);
  if (!set) return;
  for (const entry of [...set]) {
    try { entry(payload); } catch (error) { console.error(error); }
  }
} });
})();
)JS";
  return script;
}

namespace gtk_internal {
namespace {

std::string json_text(const json::Value& value) {
  return json::write(value);
}

}  // namespace

// --- events ---

std::expected<void, std::string> GtkShell::emit_to(std::string_view label, std::string_view event,
                                                   const json::Value& payload) {
  // Checked here so the caller gets a synchronous error; the window may still close before the UI
  // thread runs, hence the second lookup, which then does nothing.
  if (!window_exists(label)) return std::unexpected(no_window(label));
  std::string script = dispatch_call(event, payload);
  // Label and script are copied into the closure because the views passed in need not outlive this
  // call.
  on_main([this, label = std::string(label), script = std::move(script)] {
    if (GtkWin* w = find(label)) evaluate(*w, script);
  });
  return {};
}

void GtkShell::emit_all(std::string_view event, const json::Value& payload) {
  std::string script = dispatch_call(event, payload);
  // The window list is taken on the UI thread when the closure runs, so it reaches the windows
  // that exist then.
  on_main([this, script = std::move(script)] {
    for (const auto& label : window_labels())
      if (GtkWin* w = find(label)) evaluate(*w, script);
  });
}

std::string GtkShell::dispatch_call(std::string_view event, const json::Value& payload) {
  // The guard makes the call a no-op in a page without the bridge; the name and payload are
  // JSON-written, so they arrive as JavaScript literals.
  return "window.__zuliDispatch && window.__zuliDispatch(" + json_text(json::Value(event)) + ", " +
         json_text(payload) + ");";
}

void GtkShell::evaluate(GtkWin& w, const std::string& script) {
  // A view with no URI counts as no app page; scripts go only to app pages, and their results and
  // errors are discarded.
  if (!is_app_uri(webkit_web_view_get_uri(w.view) ? webkit_web_view_get_uri(w.view) : "")) return;
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), gssize(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// --- pages ---

void GtkShell::serve_asset(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = webkit_uri_scheme_request_get_path(request);
  // An empty or root path serves /index.html.
  if (path.empty() || path == "/") path = "/index.html";
  // Without assets, or for a URI that is not an app URI, nothing is looked up and the request ends
  // as not found.
  const DecodedAsset* asset =
      assets_ && uri != nullptr && is_app_uri(uri) ? assets_->find(path) : nullptr;
  if (asset == nullptr) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The decoded assets live as long as the shell; the stream only borrows them.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      asset->content.data(), gssize(asset->content.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, gint64(asset->content.size()));
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  // The headers given here are the response's whole header set: the type goes in
  // too, or a style sheet under "nosniff" is dropped.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(kAssetPolicy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Decision types other than navigation and new-window actions return FALSE, leaving them to
// WebKit; for those two this always decides and returns TRUE.
gboolean GtkShell::on_decide_policy(const ViewLink& link, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(request);
  // Only a navigation within the app pages goes ahead; a new-window request is refused even for an
  // app URI.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // Every refused navigation is traced with the window's label and the URI.
  record(json::Value::object(
      {{"act", "navigation_refused"}, {"label", link.label}, {"uri", std::string_view(uri)}}));
  // A link the user follows to the web opens in the default browser.
  const bool followed =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const bool web = uri.starts_with("https://") || uri.starts_with("http://");
  // The URI goes out only when all hold: a new window or link click, an http or https URI, a user
  // gesture, and an open_external callback. A script's own redirect to https is refused and not
  // opened.
  if (followed && web && webkit_navigation_action_is_user_gesture(action) && options_.open_external)
    options_.open_external(uri);
  return TRUE;
}

// One page message: {"kind":"invoke"|"emit"|"set_size"|"start_dragging", ...}.
// The answer is a JSON text {"ok":true,"value":..} or {"ok":false,"error":".."}.
void GtkShell::on_script_message(const ViewLink& link, JSCValue* value,
                                 WebKitScriptMessageReply* reply_in) {
  // Holds the reply until one answer is given; shared by respond's copies and the closure posted
  // to the UI thread, so it lives until the last of them is gone.
  struct Pending {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
    std::atomic<bool> answered{false};
    GtkShell* shell = nullptr;
    void answer(const CommandResult& result) {
      json::Value out = result ? json::Value::object({{"ok", true}, {"value", *result}})
                               : json::Value::object({{"ok", false}, {"error", result.error()}});
      const std::string text = json::write(out);
      JSCValue* js = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, js);
      g_object_unref(js);
    }
    // The last holder may be a worker thread; WebKit's objects are let go on
    // the UI thread.
    ~Pending() {
      auto* held = new std::pair<WebKitScriptMessageReply*, JSCContext*>(reply, context);
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            auto* pair = static_cast<std::pair<WebKitScriptMessageReply*, JSCContext*>*>(data);
            webkit_script_message_reply_unref(pair->first);
            g_object_unref(pair->second);
            delete pair;
            return G_SOURCE_REMOVE;
          },
          held, nullptr);
    }
  };
  auto pending = std::make_shared<Pending>();
  // References to the reply and the JS context are taken so both outlive this handler; Pending's
  // destructor drops them on the UI thread.
  pending->reply = webkit_script_message_reply_ref(reply_in);
  pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  pending->shell = this;
  // Answers once, on the UI thread; a reply dropped unanswered says so.
  auto respond = [this, pending](CommandResult result) {
    // The first result wins: exchange marks the reply answered atomically, so a later answer from
    // any thread, the Guard's fallback included, is dropped.
    if (pending->answered.exchange(true)) return;
    on_main([pending, result = std::move(result)] { pending->answer(result); });
  };
  // Captures respond by reference, so it is used only within this call.
  auto fail = [&](std::string error) { respond(std::unexpected(std::move(error))); };

  GtkWin* w = find(link.label);
  if (w == nullptr) return fail(no_window(link.label));
  const char* page = webkit_web_view_get_uri(w->view);
  // The page URI is checked at message time, so a window that navigated off the app pages is
  // refused.
  if (page == nullptr || !is_app_uri(page))
    return fail("commands are served only to the program's own pages");
  if (!jsc_value_is_string(value)) return fail("a bridge message is a JSON text");
  GFreeString text{jsc_value_to_string(value)};
  auto message = json::parse(text.text != nullptr ? text.text : "");
  if (!message || !message->is_object()) return fail("a bridge message is a JSON object");
  const json::Value* kind = message->find("kind");
  // A missing or non-text kind becomes "", which ends as "unknown bridge message " with an empty
  // word.
  const std::string word = kind != nullptr && kind->is_string() ? kind->as_string() : "";

  if (word == "invoke") {
    const json::Value* cmd = message->find("cmd");
    const json::Value* args = message->find("args");
    if (cmd == nullptr || !cmd->is_string()) return fail("a command needs a name");
    // Absent args become {}; present args must be an object, so an explicit null is refused.
    json::Value arguments = args != nullptr ? *args : json::Value::object();
    if (!arguments.is_object()) return fail("command arguments must be an object");
    record(json::Value::object({{"act", "command"}, {"label", link.label}, {"name", *cmd}}));
    // A reply the dispatcher drops without answering still settles the page's promise.
    struct Guard {
      std::function<void(CommandResult)> respond;
      ~Guard() {
        if (respond) respond(std::unexpected(std::string("the command gave no answer")));
      }
    };
    // The Guard is shared by the callback's copies; when the last copy is destroyed its destructor
    // sends the fallback error, which is dropped if the command already answered.
    auto guard = std::make_shared<Guard>();
    guard->respond = respond;
    dispatch_command(cmd->as_string(), arguments,
                     [guard](CommandResult result) { guard->respond(std::move(result)); });
    return;
  }
  if (word == "emit") {
    const json::Value* event = message->find("event");
    if (event == nullptr || !event->is_string()) return fail("an event needs a name");
    const json::Value* payload = message->find("payload");
    // The event goes to every window, the sender included, and the page's promise settles with
    // null without waiting for any listener.
    emit_all(event->as_string(), payload != nullptr ? *payload : json::Value(nullptr));
    return respond(json::Value(nullptr));
  }
  if (word == "set_size") {
    const json::Value* width = message->find("width");
    const json::Value* height = message->find("height");
    const bool numbers =
        width != nullptr && height != nullptr && width->is_number() && height->is_number();
    auto size = numbers ? page_size(width->as_number(), height->as_number())
                        : page_size(0, 0);  // refused with the rule's own words
    // A refused size changes nothing.
    if (!size) return fail(size.error());
    resize_logical(*w, size->width, size->height);
    // A shown window that its page resized may now reach past the screen.
    if (window_event_handler_ && gtk_widget_get_visible(w->window)) {
      WindowEvent resized{WindowEventKind::Resized, nullptr};
      resized.size = page_physical_size(*size, gtk_widget_get_scale_factor(w->window));
      window_event_handler_(*this, link.label, resized);
    }
    return respond(json::Value(nullptr));
  }
  if (word == "start_dragging") {
    GdkDisplay* display = gtk_widget_get_display(w->window);
    // The default seat's pointer position, in screen coordinates, starts a move drag with button
    // 1.
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, GDK_CURRENT_TIME);
    return respond(json::Value(nullptr));
  }
  // For example kind "close" is refused as "unknown bridge message close".
  fail("unknown bridge message " + word);
}

}  // namespace gtk_internal
}  // namespace zuli
