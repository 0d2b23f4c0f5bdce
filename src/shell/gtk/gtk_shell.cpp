// The GTK shell's life: its options, building the web context and settings
// every view shares, the main loop with its posted work and exit, and starting
// the program again after a restart request. build() and run() are the UI
// thread; post_to_main and request_exit take any thread.
#include "shell/gtk/gtk_shell.hpp"

#include "shell/gtk/gtk_shell_internal.hpp"
#include "util/panic.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zuli {

GtkShellOptions GtkShellOptions::from_env(const GetEnv& getenv) {
  GtkShellOptions options;
  if (auto trace = getenv("ZULI_SHELL_TRACE"); trace && !trace->empty())
    options.trace_path = *trace;
  if (auto control = getenv("ZULI_SHELL_CONTROL"); control && !control->empty())
    options.control_path = *control;
  options.dirs = xdg_app_dirs("zuli", getenv);
  options.program = running_program_path();
  return options;
}

std::filesystem::path running_program_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path("/proc/self/exe") : path;
}

void mark_descriptors_close_on_exec(int first) {
  if (::close_range(unsigned(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // A kernel older than 5.11: each open descriptor, one by one.
  std::vector<int> open;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* entry = ::readdir(dir)) {
      char* end = nullptr;
      const long fd = std::strtol(entry->d_name, &end, 10);
      if (end != entry->d_name && *end == '\0' && fd >= first) open.push_back(int(fd));
    }
    ::closedir(dir);
  } else {
    for (long fd = first, limit = ::sysconf(_SC_OPEN_MAX); fd < limit && fd < 65536; ++fd)
      open.push_back(int(fd));
  }
  for (int fd : open) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

std::string exec_program(const std::filesystem::path& program,
                         const std::vector<std::string>& argv) {
  mark_descriptors_close_on_exec(3);
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (auto& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  ::execv(program.c_str(), pointers.data());
  return std::strerror(errno);
}

bool gtk_display_available() {
  g_setenv("GDK_BACKEND", "x11", TRUE);
  const char* display = g_getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return false;
  return gtk_init_check(nullptr, nullptr) != FALSE;
}

namespace gtk_internal {
namespace {

void serve_asset_cb(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkShell*>(data)->serve_asset(request);
}

}  // namespace

// GTK, WebKit and the main context outlive the shell in the process: nothing
// they call later may reach it. Work posted and not yet run is skipped, the
// windows go without calling back, and the tray icon goes.
GtkShell::~GtkShell() {
  alive_->store(false);
  control_.reset();
  std::map<std::string, std::unique_ptr<GtkWin>, std::less<>> windows;
  {
    std::lock_guard guard(windows_lock_);
    windows.swap(windows_);
  }
  for (auto& [label, w] : windows) {
    gpointer link = g_object_get_data(G_OBJECT(w->window), "zuli-link");
    g_signal_handlers_disconnect_by_data(w->view, link);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view), link);
    g_signal_handlers_disconnect_by_data(w->window, link);
    gtk_widget_destroy(w->window);
  }
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (settings_ != nullptr) g_object_unref(settings_);
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  if (trace_fd_ >= 0) ::close(trace_fd_);
}

// --- build and run ---

std::expected<void, std::string> GtkShell::build() {
  ui_thread_ = std::this_thread::get_id();
  if (options_.trace_path) {
    auto fd = open_trace_file(*options_.trace_path);
    if (!fd) return std::unexpected(fd.error());
    trace_fd_ = *fd;
  }
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string("cannot open the X11 display"));

  auto decoded = DecodedAssets::decode(configured_assets_);
  if (!decoded) return std::unexpected("embedded assets: " + decoded.error());
  assets_ = std::move(*decoded);

  // Nothing of the pages is kept on disk. The pages are the program's own and
  // few: the caches a browser keeps for pages it may visit again serve nothing.
  web_context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context_, "zuli", serve_asset_cb, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "zuli");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "zuli");

  if (options_.control_path) {
    auto control = ControlInput::open(*options_.control_path,
                                      [this](std::string_view line) { handle_control_line(line); });
    if (!control) return std::unexpected(control.error());
    control_ = std::move(*control);
  }
  settings_ = webkit_settings_new();
  webkit_settings_set_user_agent(settings_, options_.user_agent.c_str());
  webkit_settings_set_enable_developer_extras(settings_, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings_, FALSE);
  // The pages play no sound or video and draw no 3D: the media stack, the back
  // and forward cache and the GPU compositor would each cost memory and
  // threads in the web process for nothing.
  webkit_settings_set_enable_page_cache(settings_, FALSE);
  webkit_settings_set_enable_media(settings_, FALSE);
  webkit_settings_set_enable_mediasource(settings_, FALSE);
  webkit_settings_set_enable_webaudio(settings_, FALSE);
  webkit_settings_set_enable_webgl(settings_, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings_,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  set_default_icon();
  record(json::Value::object(
      {{"act", "built"}, {"windows", configured_windows_.size()}, {"assets", assets_->size()}}));
  return {};
}

// The product's icon (the pages' own icon) for every window that has none of
// its own: the task bar and the window switcher show it.
void GtkShell::set_default_icon() {
  const DecodedAsset* icon = assets_->find("/favicon.svg");
  if (icon == nullptr) {
    log::warn(kTarget, "the windows have no default icon: no /favicon.svg among the assets");
    return;
  }
  GList* pictures = nullptr;
  for (int size : {128, 48, 32, 16}) {
    GError* error = nullptr;
    GdkPixbufLoader* loader =
        gdk_pixbuf_loader_new_with_mime_type(icon->content_type.c_str(), &error);
    GdkPixbuf* picture = nullptr;
    if (loader != nullptr) {
      gdk_pixbuf_loader_set_size(loader, size, size);
      if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->content.data()),
                                  icon->content.size(), &error) &&
          gdk_pixbuf_loader_close(loader, &error))
        picture = gdk_pixbuf_loader_get_pixbuf(loader);
      else
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    if (picture != nullptr) pictures = g_list_append(pictures, g_object_ref(picture));
    if (loader != nullptr) g_object_unref(loader);
    if (error != nullptr) {
      log::warn(kTarget, "cannot draw the window icon at {} pixels: {}", size, error->message);
      g_error_free(error);
    }
  }
  if (pictures == nullptr) {
    log::warn(kTarget, "the windows have no default icon");
    return;
  }
  gtk_window_set_default_icon_list(pictures);
  g_list_free_full(pictures, g_object_unref);
  record(json::Value::object({{"act", "default_icon"}}));
}

int GtkShell::run(RunEventHandler on_run_event) {
  ui_thread_ = std::this_thread::get_id();
  auto run_event = [&](RunEventKind kind, std::string_view word, int code) {
    record(json::Value::object({{"act", "run_event"}, {"kind", word}}));
    if (on_run_event) on_run_event(*this, RunEvent{kind, code});
  };
  for (const auto& window : configured_windows_) {
    if (auto created = create_window(window); !created)
      log::warn(kTarget, "cannot create the window {}: {}", window.label, created.error());
  }
  if (setup_) {
    auto ready = setup_(*this);
    if (!ready) panic::panic("Failed to setup app: " + ready.error());
  }
  record(json::Value::object({{"act", "setup_done"}}));
  run_event(RunEventKind::Ready, "ready", 0);

  loop_ = g_main_loop_new(nullptr, FALSE);
  bool exit_early = false;
  {
    std::lock_guard guard(exit_lock_);
    exit_early = exit_code_.has_value();
  }
  if (!exit_early) g_main_loop_run(loop_);
  int code = 0;
  {
    std::lock_guard guard(exit_lock_);
    code = exit_code_.value_or(0);
  }
  run_event(RunEventKind::ExitRequested, "exit_requested", code);
  finished_ = true;
  control_.reset();
  run_event(RunEventKind::Exit, "exit", code);
  record(json::Value::object({{"act", "exit"}, {"code", code}}));
  return code;
}

std::expected<void, std::string> GtkShell::restart_possible() const {
  if (options_.argv.empty())
    return std::unexpected(std::string("the program's arguments are unknown"));
  return check_program_file(options_.program);
}

std::expected<void, std::string> GtkShell::restart_if_requested() {
  if (!restart_) return {};
  if (options_.argv.empty())
    return std::unexpected(std::string("the program's arguments are unknown"));
  return std::unexpected(options_.program.string() + ": " +
                         exec_program(options_.program, options_.argv));
}

void GtkShell::request_exit(int code) {
  {
    std::lock_guard guard(exit_lock_);
    if (exit_code_) return;
    exit_code_ = code;
  }
  record(json::Value::object({{"act", "exit_requested"}, {"code", code}}));
  post_to_main([this] {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
  });
}

void GtkShell::post_to_main(std::function<void()> work) {
  if (finished_.load()) return;
  struct Posted {
    std::function<void()> work;
    std::shared_ptr<const std::atomic<bool>> alive;
  };
  auto* boxed = new Posted{std::move(work), alive_};
  // Always queued on the default main context, in order, whatever the calling
  // thread (g_main_context_invoke could run it on the caller).
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* posted = static_cast<Posted*>(data);
        if (posted->alive->load()) posted->work();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<Posted*>(data); });
}

void GtkShell::request_restart() {
  restart_ = true;
  request_exit(0);
}

}  // namespace gtk_internal

std::unique_ptr<Shell> make_gtk_shell(GtkShellOptions options) {
  return std::make_unique<gtk_internal::GtkShell>(std::move(options));
}

}  // namespace zuli
