/*
 * Connects remote access to the desktop shell. ShellAwayHooks answers the relay's AwayHooks calls
 * by looking up Core, AwayServices or AwayInputSender in the shell on each call; when one is
 * missing, it does nothing or returns a default. away_open requests go to a shared blocking pool,
 * limited by a counter of taken slots. BadgeHost posts badge changes through the shell guard, so
 * they may arrive from any thread. The free functions turn the away switch on and off and persist
 * "away_access", restore that setting at launch, place the badge window and start the input
 * thread.
 */
#include "remote_access/host/away_host.hpp"

#include <atomic>
#include <cmath>
#include <limits>

#include "connection/relay_link.hpp"
#include "core/core.hpp"
#include "core/shell_guard.hpp"
#include "credentials/credentials.hpp"
#include "input_clock/input_clock.hpp"
#include "language/language.hpp"
#include "message_sink/app_sink.hpp"
#include "message_sink/relay_sink.hpp"
#include "remote_access/app_host/app_host.hpp"
#include "remote_access/approve/away_approve.hpp"
#include "remote_access/crypto/away_keys.hpp"
#include "remote_access/input/away_input.hpp"
#include "remote_access/picture/away_picture.hpp"
#include "remote_access/view/away_open.hpp"
#include "remote_access/view/away_state.hpp"
#include "remote_access/view/away_ui.hpp"
#include "remote_access/window_do/window_do.hpp"
#include "screen_capture/screen_grabber.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"
#include "tray/mouse_control.hpp"
#include "tray/tray.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/saturate.hpp"

namespace zuli {
namespace {

constexpr std::string_view kBadgeWindow = "away-badge";
constexpr std::string_view kNoticeWindow = "away-notice";
// away_open jobs at once on the shared blocking pool (four threads).
constexpr int kMaxOpenJobs = 2;

// A wall clock before the epoch is reported as 0 rather than as a negative count.
std::int64_t unix_seconds(const Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

// Called by the away_open jobs and the workers, which may run after exit
// began: the badge goes through the shell's guard.
class BadgeHost final : public AwayUi {
 public:
  // The guard is taken once, here, and used for every later post.
  explicit BadgeHost(Shell& shell) : guard_(shell_guard(shell)) {}
  void show_away_badge(std::string_view view_id, std::string_view phone_name) override {
    log::info(log::kAwayTarget, "event=away_badge shown=true");
    // The view id and phone name are copied into the posted call, because the string views may no
    // longer be valid when it runs.
    if (!guard_->post([id = std::string(view_id), name = std::string(phone_name)](Shell& shell) {
          place_away_badge(shell, id, name);
        }))
      not_posted();
  }
  void hide_away_badge() override {
    log::info(log::kAwayTarget, "event=away_badge shown=false");
    if (!guard_->post([](Shell& shell) { remove_away_badge(shell); })) not_posted();
  }

 private:
  // The shell has gone (exit closed its guard): that show or hide is lost.
  static void not_posted() { log::warn(log::kAwayTarget, "event=away_badge outcome=not_posted"); }

  std::shared_ptr<ShellGuard> guard_;
};

class ShellAwayHooks final : public AwayHooks {
 public:
  // The initialisers read options_.clock, which relies on options_ being declared before
  // started_unix_ and app_host_; make_away_hooks makes sure a clock is set.
  ShellAwayHooks(Shell& shell, AwayHooksOptions options)
      : shell_(shell),
        options_(std::move(options)),
        started_unix_(unix_seconds(*options_.clock)),
        app_host_(make_app_host(shell, options_.clock)) {}

  protocol::AwayState away_state_flags() override {
    auto core = shell_.state<Core>();
    // With no Core in the shell, the flags come back default-constructed.
    return core ? zuli::away_state_flags(core->away_access_state) : protocol::AwayState{};
  }
  bool in_force() override {
    auto core = shell_.state<Core>();
    return core && core->away_access_state.in_force.load();
  }
  void link_lost() override {
    if (auto core = shell_.state<Core>()) away_link_lost(*core, *away_ui(*core), clock());
  }
  void switch_off_and_ready() override {
    auto core = shell_.state<Core>();
    if (!core) return;
    // After a switch-off, in_force takes the configured option value and the link is marked live.
    core->away_access_state.in_force.store(options_.in_force_on_features);
    core->away_access_state.link_live.store(true);
  }
  void refresh_keep_awake(MessageSink* sink) override {
    if (auto core = shell_.state<Core>())
      zuli::refresh_keep_awake(*core, sink, *away_ui(*core), clock());
  }
  void open_view(std::shared_ptr<MessageSink> sink, const protocol::AwayOpen& request) override {
    auto core = shell_.state<Core>();
    if (!core) return;
    // The generation is read now and handed to the job, so the job sees the generation as it was
    // when the request arrived, not when the job starts.
    const std::uint64_t generation = core->away_access_state.generation.load();
    // The blocking pool is shared with other work: a phone that keeps asking
    // gets no more than kMaxOpenJobs of its threads.
    if (open_jobs_->fetch_add(1) >= kMaxOpenJobs) {
      // This undoes the increment; for example, with 2 jobs held, a third call gets 2 from
      // fetch_add, is refused, and leaves the count at 2.
      open_jobs_->fetch_sub(1);
      log::info(log::kAwayTarget, "event=away_open outcome=failed seq={} jobs={}", request.seq,
                kMaxOpenJobs);
      // The phone gets a refusal carrying its own seq, so it can match the answer to its request.
      sink->queue_message(protocol::AwayOpened{.seq = request.seq,
                                               .ok = false,
                                               .view_id = std::nullopt,
                                               .displays = std::nullopt,
                                               .reason = protocol::OpenReason::Failed});
      return;
    }
    // The injected runtime is used when one is set; otherwise the default runtime is used.
    Runtime& runtime = options_.runtime ? *options_.runtime : default_runtime();
    OpenTaskEnv env = task_env(core, sink);
    // The slot is given back when the job is done or dropped unrun.
    std::shared_ptr<void> slot(nullptr, [jobs = open_jobs_](void*) { jobs->fetch_sub(1); });
    // The job holds its own references to core and sink, so both stay alive until it ends;
    // destroying the lambda releases the slot.
    runtime.spawn_blocking([core, sink = std::move(sink), request, generation, env = std::move(env),
                            slot = std::move(slot)] {
      away_open_task(*core, *sink, *away_ui(*core), request, generation, env);
    });
  }
  void close_view(MessageSink& sink, std::string_view view_id) override {
    if (auto core = shell_.state<Core>())
      (void)close_named_view(*core, sink, *away_ui(*core), view_id, clock());
  }
  bool picture_ask(std::shared_ptr<MessageSink> sink,
                   const protocol::AwayPictureAsk& request) override {
    auto services = shell_.state<AwayServices>();
    if (!services || !services->pictures) return false;
    // Returns false only when there are no services or no picture service; in that case nothing is
    // queued.
    queue_picture_ask(services->pictures, std::move(sink), request);
    return true;
  }
  InputQueued queue_input(const protocol::Message& request, Clock::Mono arrived) override {
    auto sender = shell_.state<AwayInputSender>();
    if (!sender) return {};
    auto core = shell_.state<Core>();
    // The pending count is raised before sending, so the request is counted from the moment it is
    // queued; it is lowered again below if the send fails.
    if (core) core->input_clock->add_pending_remote_input();
    if (sender->send(AwayInputRequest{.message = request, .received = arrived}))
      return {.outcome = InputQueued::Outcome::queued, .queue_sink = nullptr};
    // Nobody will handle it: the picture worker must not wait for it.
    if (core) core->input_clock->finish_pending_remote_input();
    return {.outcome = InputQueued::Outcome::closed, .queue_sink = nullptr};
  }
  Approval approve_phone(std::string_view device_id, const protocol::PhoneApprove& request,
                         std::uint64_t now_s) override {
    auto core = shell_.state<Core>();
    if (!core) return {};
    // now_s is clamped to the int64 range; for example, 2^64 - 1 becomes INT64_MAX.
    const auto now = static_cast<std::int64_t>(
        std::min<std::uint64_t>(now_s, static_cast<std::uint64_t>(INT64_MAX)));
    protocol::PhoneApproved answer = zuli::approve_phone(*core, device_id, request, now);
    // stored mirrors answer.ok, and is read before answer is moved into the result.
    const bool stored = answer.ok;
    return {.answer = std::move(answer), .stored = stored};
  }
  void close_approval_code() override {
    if (auto core = shell_.state<Core>()) zuli::close_approval_code(core->approval_code);
  }
  void sign_out_reset() override {
    auto core = shell_.state<Core>();
    if (!core) return;
    AwayAccess& away = core->away_access_state;
    // Sign-out clears both flags and bumps the generation, then refreshes keep-awake with no sink.
    away.in_force.store(false);
    away.on.store(false);
    away.generation.fetch_add(1);
    zuli::refresh_keep_awake(*core, nullptr, *away_ui(*core), clock());
  }
  bool switch_on() override {
    auto core = shell_.state<Core>();
    return core && core->away_access_state.on.load();
  }
  void switch_clicked(bool checked) override { set_away_access(shell_, checked, clock()); }
  void switch_off() override {
    if (auto core = shell_.state<Core>()) switch_away_off(shell_, *core, clock());
  }
  bool stop_view() override {
    auto core = shell_.state<Core>();
    if (!core) return false;
    // A RelaySink over core is built for this one call only.
    RelaySink sink(*core);
    return away_stop(*core, sink, *away_ui(*core), clock());
  }
  void phone_removed(std::string_view phone_id) override {
    auto core = shell_.state<Core>();
    if (!core) return;
    RelaySink sink(*core);
    away_phone_removed(*core, &sink, *away_ui(*core), phone_id, clock());
  }

 private:
  const Clock& clock() const { return *options_.clock; }

  OpenTaskEnv task_env(const std::shared_ptr<Core>& core, std::shared_ptr<MessageSink> sink) {
    OpenTaskEnv env;
    env.clock = options_.clock;
    env.not_before_unix = started_unix_;
    // The lookup holds core and opens the "away_mac_key_v1" store on each call; a missing phone
    // store, credentials or secret store gives nullopt.
    env.pair_key_lookup = [core](std::string_view phone_id) -> std::optional<PairKeyFound> {
      if (!core->phone_store || !core->credentials) return std::nullopt;
      auto mac_key = core->credentials->secret_store(kAwayMacKey);
      if (!mac_key) return std::nullopt;
      return derive_pair_key(*core->phone_store, *mac_key, phone_id);
    };
    env.display_count = options_.display_count;
    // An injected display count takes priority; otherwise the app host's display rectangles are
    // counted, with none giving nullopt and more than UINT32_MAX giving UINT32_MAX.
    if (!env.display_count)
      env.display_count = [host = app_host_]() -> std::optional<std::uint32_t> {
        const auto rects = host->current_display_rects();
        if (rects.empty()) return std::nullopt;
        return static_cast<std::uint32_t>(std::min<std::size_t>(rects.size(), UINT32_MAX));
      };
    // The sink is moved in here; task_env received its own copy of it from open_view.
    env.ensure_pointer_echo = [host = app_host_, input = core->input_clock, clock = options_.clock,
                               sink = std::move(sink),
                               spawn = options_.echo_spawn](const AwayView& view) {
      ensure_pointer_echo(view.view_id, make_pointer_env(host, input, clock), sink, spawn);
    };
    return env;
  }

  Shell& shell_;
  AwayHooksOptions options_;
  std::int64_t started_unix_ = 0;
  std::shared_ptr<AppHost> app_host_;
  // away_open jobs on the blocking pool, queued or running.
  std::shared_ptr<std::atomic<int>> open_jobs_ = std::make_shared<std::atomic<int>>(0);
};

void hide_notice(Shell& shell) {
  if (shell.window_exists(kNoticeWindow)) (void)shell.hide_window(kNoticeWindow);
}

void uncheck_switch(Shell& shell) {
  // Both the managed TrayItems state and the tray menu item are unchecked.
  if (auto items = shell.state<TrayItems>()) items->set_checked("away-access", false);
  (void)shell.tray_set_checked("away-access", false);
}

}  // namespace

std::shared_ptr<AwayServices> make_away_services(Shell& shell, Core& core,
                                                 std::shared_ptr<ScreenGrabber> grabber) {
  // The counter is shared by every call in the process, so each services object gets the next
  // number, starting at 0.
  static std::atomic<std::uint64_t> instances{0};
  auto services = std::make_shared<AwayServices>();
  services->app_host = make_app_host(shell);
  services->grabber = std::move(grabber);
  // The picture service receives this InputClock, which is built from core.input_clock.
  services->input_clock = std::make_shared<InputClock>(core.input_clock);
  services->instance = instances.fetch_add(1);
  services->pictures =
      make_picture_service(services->grabber, services->app_host, services->input_clock);
  return services;
}

void start_away_input(Shell& shell, std::shared_ptr<Core> core) {
  // The receiver goes to the input thread; the sender is managed by the shell, where queue_input
  // looks it up as AwayInputSender.
  AwayInputQueue queue = make_away_input_queue();
  auto services = shell.state<AwayServices>();
  AwayInputEnv env;
  // When no AwayServices exist yet, a fresh app host is made instead.
  env.host = services ? services->app_host : make_app_host(shell);
  env.sink = std::make_shared<WeakCoreSink>(shell, core);
  env.mover = make_window_mover();
  env.core = core;
  (void)start_away_input_thread(std::move(queue.receiver), std::move(env));
  shell.manage(std::make_shared<AwayInputSender>(std::move(queue.sender)));
}

std::shared_ptr<AwayHooks> make_away_hooks(Shell& shell, AwayHooksOptions options) {
  // Missing clock and echo spawner are filled in before the hooks are built.
  if (!options.clock) options.clock = system_clock();
  if (!options.echo_spawn) options.echo_spawn = named_echo_thread();
  return std::make_shared<ShellAwayHooks>(shell, std::move(options));
}

std::shared_ptr<AwayUi> make_badge_host(Shell& shell) {
  return std::make_shared<BadgeHost>(shell);
}

void place_away_badge(Shell& shell, const std::string& view_id, const std::string& phone_name) {
  auto core = shell.state<Core>();
  std::optional<AwayView> view;
  // If the current view has changed or closed since the post, the badge is skipped, and the
  // viewing state is not touched.
  if (core) view = current_view_snapshot(core->away_access_state);
  if (!view || view->view_id != view_id) {
    log::info(log::kAwayTarget, "event=away_badge outcome=skipped view_id={}", view_id);
    return;
  }
  if (!shell.window_exists(kBadgeWindow)) {
    log::warn(log::kAwayTarget, "event=away_badge outcome=no_window");
  } else {
    if (auto primary = shell.primary_display(); primary && *primary) {
      const Display& d = **primary;
      const double scale = d.scale_factor;
      // For example, with scale 2 and a display at x 0 that is 2880 wide, x = 2880 - 584 = 2296; y
      // starts at the larger of the display top and the work-area top, plus 16.
      const double x = double(d.bounds.position.x) + double(d.bounds.size.width) - 292.0 * scale;
      const double y = double(std::max(d.bounds.position.y, d.work_area.position.y)) + 8.0 * scale;
      (void)shell.set_window_position(kBadgeWindow,
                                      PhysicalPosition{rounded_i32(x), rounded_i32(y)});
    }
    (void)shell.emit_to(kBadgeWindow, "away-badge",
                        json::Value::object({{"phone_name", json::Value(phone_name)}}));
    (void)shell.show_window(kBadgeWindow);
  }
  // The viewing state is set even when the badge window is missing.
  set_away_viewing(shell, phone_name);
}

void remove_away_badge(Shell& shell) {
  if (shell.window_exists(kBadgeWindow)) (void)shell.hide_window(kBadgeWindow);
  set_away_viewing(shell, std::nullopt);
}

void set_away_access(Shell& shell, bool checked, const Clock& clock) {
  auto core = shell.state<Core>();
  if (!core || !shell.state<TrayItems>()) return;
  // Unchecking goes through switch_away_off.
  if (!checked) return switch_away_off(shell, *core, clock);
  // Switching on needs a config dir, a readable desktop key and a saved setting, in that order;
  // each failure unchecks the switch and leaves on false.
  const auto path = settings_path(shell);
  if (!path) {
    log::warn(log::kAwayTarget, "event=away_switch outcome=save_failed at=on kind=no_config_dir");
    return uncheck_switch(shell);
  }
  auto mac_key = core->credentials ? core->credentials->secret_store(kAwayMacKey) : nullptr;
  // ensure_desktop_key returns an expected value; any error counts as having no key.
  if (!mac_key || !ensure_desktop_key(*mac_key)) {
    log::warn(log::kAwayTarget, "event=away_switch outcome=no_key");
    return uncheck_switch(shell);
  }
  if (auto saved = save_setting(*path, "away_access", json::Value(true)); !saved) {
    log::warn(log::kAwayTarget, "event=away_switch outcome=save_failed at=on kind={}",
              saved.error().kind_name());
    return uncheck_switch(shell);
  }
  AwayAccess& away = core->away_access_state;
  // on is set only after the key exists and the setting is saved.
  away.on.store(true);
  log::info(log::kAwayTarget, "event=away_switch on=true in_force={}",
            away.in_force.load() && away.on.load());
  // The notice is shown unless the away_notice_shown setting reads true.
  if (!read_bool_setting(*path, "away_notice_shown")) {
    if (!shell.window_exists(kNoticeWindow)) {
      log::warn(log::kAwayTarget, "event=away_notice outcome=no_window");
    } else {
      (void)shell.center_window(kNoticeWindow);
      (void)shell.show_window(kNoticeWindow);
      (void)shell.focus_window(kNoticeWindow);
    }
  }
  // This runs only once the switch is fully on.
  mouse_on_with(shell, "remote_access");
}

void switch_away_off(Shell& shell, Core& core, const Clock& clock) {
  // The flag is cleared, keep-awake refreshed and the notice hidden before the save, so they take
  // effect even if the save fails.
  core.away_access_state.on.store(false);
  RelaySink sink(core);
  refresh_keep_awake(core, &sink, *away_ui(core), clock);
  hide_notice(shell);
  const auto path = settings_path(shell);
  if (!path) {
    log::warn(log::kAwayTarget, "event=away_switch outcome=save_failed at=off kind=no_config_dir");
    return;
  }
  if (auto saved = save_setting(*path, "away_access", json::Value(false)); !saved) {
    log::warn(log::kAwayTarget, "event=away_switch outcome=save_failed at=off kind={}",
              saved.error().kind_name());
    return;
  }
  log::info(log::kAwayTarget, "event=away_switch on=false");
}

void restore_away_switch(Shell& shell, Core& core, LaunchToken token) {
  const auto path = settings_path(shell);
  // With no config dir, saved_on is false and nothing changes.
  const bool saved_on = path && read_bool_setting(*path, "away_access");
  // Only a Stored token restores the switch; a None token rewrites a saved on as off, and any
  // other token leaves both the setting and the flag untouched.
  if (saved_on && token == LaunchToken::Stored) {
    core.away_access_state.on.store(true);
  } else if (saved_on && token == LaunchToken::None) {
    if (auto saved = save_setting(*path, "away_access", json::Value(false)); !saved)
      log::warn(log::kAwayTarget, "event=away_switch outcome=save_failed at=launch kind={}",
                saved.error().kind_name());
  }
}

}  // namespace zuli
