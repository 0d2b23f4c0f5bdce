// setup_app: the ordered set-up that runs once on the UI thread when the shell's
// event loop is ready. Each step is one function below, run in the order of the
// table at the end, numbered here as there.
#include "capture_exclusion/system/system_capture_affinity.hpp"
#include "commands/core_loop.hpp"
#include "connection/relay_link.hpp"
#include "core/core.hpp"
#include "credentials/credentials.hpp"
#include "diagnostics/diagnostics.hpp"
#include "language/language.hpp"
#include "layer/layer_desk.hpp"
#include "layer/layer_step.hpp"
#include "layer/presenter_hooks.hpp"
#include "lib.hpp"
#include "pairing/pairing.hpp"
#include "platform/make_platform.hpp"
#include "pointer_smooth/pointer_smoothing.hpp"
#include "remote_access/host/away_host.hpp"
#include "remote_access/view/away_state.hpp"
#include "remote_access/view/away_ui.hpp"
#include "screen_capture/system/system_grabber.hpp"
#include "screen_grant/screen_consent.hpp"
#include "settings/settings.hpp"
#include "slide_picture/slide_picture.hpp"
#include "tray/tray.hpp"
#include "update/shell_seams.hpp"
#include "update/staging.hpp"
#include "update/system/system_installer.hpp"
#include "update/update.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/task_set.hpp"
#include "util/thread.hpp"
#include "version/app_version.hpp"
#include "window_list/system/system_window_list.hpp"
#include "word_use/word_use.hpp"

#include <filesystem>
#include <optional>

namespace zuli {
namespace {

// Whether a device token is stored at launch.
enum class LaunchPairing { TokenStored, NoToken, StoreFailed };

// What the steps hand on to later steps; lives only during set-up.
struct SetupRun {
  Shell& shell;
  std::shared_ptr<Core> core;
  LaunchPairing pairing = LaunchPairing::NoToken;
  std::optional<std::string> phone_name;
  std::optional<std::filesystem::path> local_data_dir;
  // The presenter layer's view of the shell, shared by its hooks and its thread.
  std::shared_ptr<LayerDesk> layer_desk;
};

using StepResult = std::expected<void, std::string>;

// 1. Core, registered by run_app. Without it nothing can work.
StepResult find_core(SetupRun& run) {
  run.core = run.shell.state<Core>();
  if (!run.core) panic::panic("Core is not registered with the shell");
  return {};
}

// 2. The stored "device_token" (and "phone_name" when paired) decide the launch
// pairing state.
StepResult read_launch_pairing(SetupRun& run) {
  run.pairing = LaunchPairing::NoToken;
  if (!run.core->credentials) return {};
  CredentialEntry token = run.core->credentials->entry(kDeviceToken);
  auto stored = load_credential(token);
  if (!stored) {
    log::warn("zuli_desktop_lib::credentials", "credential store read failed: {}", stored.error());
    run.pairing = LaunchPairing::StoreFailed;
    return {};
  }
  if (!*stored || (*stored)->empty()) return {};
  run.pairing = LaunchPairing::TokenStored;
  CredentialEntry phone = run.core->credentials->entry(kPhoneName);
  run.phone_name = read_credential(phone);
  if (run.phone_name && run.phone_name->empty()) run.phone_name.reset();
  return {};
}

// 3. The language choice from the settings; registers LanguageState, which
// retitles the tray whenever the language changes.
StepResult restore_language(SetupRun& run) {
  run.shell.manage(std::make_shared<LanguageState>(read_language_setting(run.shell),
                                                   system_ui_languages, apply_tray_language));
  return {};
}

// 4. The "remote_control" switch under the launch pairing rule: a saved true
// is rewritten as false while no device token is stored.
StepResult restore_mouse_control(SetupRun& run) {
  const auto path = settings_path(run.shell);
  const bool saved_on = path && read_bool_setting(*path, "remote_control");
  if (saved_on && run.pairing == LaunchPairing::TokenStored) {
    run.core->remote_control_on.store(true);
  } else if (saved_on && run.pairing == LaunchPairing::NoToken) {
    if (auto saved = save_setting(*path, "remote_control", json::Value(false)); !saved)
      log::warn("zuli_desktop_lib::remote", "remote control: save_failed at launch ({})",
                saved.error().kind_name());
  }
  // Nothing may stay held for a phone while neither mouse control nor a view allows it.
  if (!run.core->remote_control_on.load() && !run.core->presentation_on.load())
    run.core->pointer_smoothing->reset_remote_pointer();
  return {};
}

// 5. The "away_access" switch under the launch pairing rule. An open remote
// view is summarised ("other") when the program exits.
StepResult restore_remote_access(SetupRun& run) {
  const LaunchToken token = run.pairing == LaunchPairing::TokenStored ? LaunchToken::Stored
                            : run.pairing == LaunchPairing::NoToken   ? LaunchToken::None
                                                                      : LaunchToken::StoreFailed;
  restore_away_switch(run.shell, *run.core, token);
  run.core->exit_hooks.add(end_view_at_exit);
  return {};
}

// 6. Registers ScreenConsent: the screen-view consent over the settings file,
// the window "consent" and the tray's "screen-view" check.
StepResult register_screen_grant(SetupRun& run) {
  run.shell.manage(make_shell_screen_consent(run.shell));
  return {};
}

// 7. Keeps the private windows out of screen captures; "layer" follows in step 13.
StepResult exclude_private_windows(SetupRun& run) {
  const auto port = make_system_capture_affinity();
  for (std::string_view label : {"consent", "phones", "away-notice", "away-badge"}) {
    if (run.shell.window_exists(label))
      exclude_from_capture(run.shell, label, *port);
    else if (label == "consent")
      log::warn("zuli_desktop_lib", "screen view: no consent window");
    else
      log::warn("zuli_desktop_lib", "away: no {} window", label);
  }
  return {};
}

// 8. Registers SlidePictureContext when the window "layer" exists; without
// it slide pictures are unavailable for the whole run.
StepResult register_slide_pictures(SetupRun& run) {
  if (!run.shell.window_exists("layer")) {
    log::warn("zuli_desktop_lib", "event=slide_picture outcome=no_layer_window");
    return {};
  }
  auto context = std::make_shared<SlidePictureContext>();
  context->grabber = make_system_screen_grabber();
  context->consent = run.shell.state<ScreenConsent>();
  context->capture_area = core_slide_area(run.core, system_clock());
  if (context->consent) run.shell.manage(std::move(context));
  return {};
}

// 9. Registers AwayServices: the AppHost and the screen grabber for the
// remote-access workers.
StepResult register_away_services(SetupRun& run) {
  run.shell.manage(make_away_services(run.shell, *run.core, make_system_screen_grabber()));
  return {};
}

// 10. The "away-input" worker and the sending end of its queue.
StepResult start_away_input(SetupRun& run) {
  zuli::start_away_input(run.shell, run.core);
  return {};
}

// 11. The tray icon and menu; registers TrayItems. Its failure ends set-up.
StepResult build_tray(SetupRun& run) {
  auto language = run.shell.state<LanguageState>();
  LaunchTray launch;
  launch.korean = language_is_korean(run.shell);
  launch.choice = language ? current_language_choice(*language) : LanguageChoice::system;
  launch.mouse_control = run.core->remote_control_on.load();
  launch.status = run.pairing == LaunchPairing::TokenStored
                      ? PhoneStatus{.kind = PhoneStatus::Kind::Paired, .phone_name = run.phone_name}
                      : PhoneStatus{};
  launch.version = std::string(app_version);
  return build_launch_tray(run.shell, launch);
}

// 12. The hook objects that the core loop, sign-out and the commands call, in one
// place; the core loop copies them when the relay link starts, so they are
// registered before it. Members not filled here stand in as missing features.
StepResult assemble_hooks(SetupRun& run) {
  // No layer operation reaches the shell once it exits: the desk goes through
  // the shell's guard, which the exit closes.
  run.layer_desk = make_shell_layer_desk(run.shell, make_system_window_list());
  const PresenterHooksOptions presenter{.clock = system_clock(),
                                        .desk = run.layer_desk,
                                        .slide_pictures = run.shell.state<SlidePictureContext>()};
  run.shell.manage(
      std::make_shared<CoreHooks>(CoreHooks{.presenter = make_presenter_hooks(run.shell, presenter),
                                            .away = make_away_hooks(run.shell),
                                            .tray = make_tray_hooks(run.shell)}));
  return {};
}

// 13. The presenter overlay window and the "presenter-layer" thread: clicks
// pass through the window, which shows on every workspace.
StepResult start_presenter_layer(SetupRun& run) {
  constexpr std::string_view target = "zuli_desktop_lib::layer";
  if (!run.shell.window_exists("layer")) {
    log::warn(target, "event=presenter_layer outcome=no_window");
    return {};
  }
  (void)run.shell.set_window_ignore_cursor_events("layer", true);
  (void)run.shell.set_window_visible_on_all_workspaces("layer", true);
  exclude_from_capture(run.shell, "layer", *make_system_capture_affinity());
  // Its 16 ms tick needs the fine timer the pointer glide uses.
  auto thread = spawn_thread(ThreadOptions{"presenter-layer", 0},
                             [core = std::weak_ptr<Core>(run.core), desk = run.layer_desk] {
                               layer_ticker(core, desk, system_step_clock());
                             });
  if (!thread) {
    log::warn(target, "event=presenter_layer outcome=no_ticker error={}", thread.error().text);
    return {};
  }
  thread->detach();
  return {};
}

// 14. AwayBadgeHost into Core; a second one is dropped with a warning.
StepResult install_away_badge_host(SetupRun& run) {
  (void)install_away_ui(*run.core, make_badge_host(run.shell));
  return {};
}

// 15. The "away" ticker thread, after the PowerState it steps.
StepResult start_away_ticker(SetupRun& run) {
  (void)power_state();
  auto thread = spawn_thread(ThreadOptions{"away", 0}, [core = std::weak_ptr<Core>(run.core)] {
    away_ticker(core, system_clock());
  });
  if (!thread) {
    log::warn(log::kAwayTarget, "event=away_ticker outcome=not_started error={}",
              thread.error().text);
    return {};
  }
  thread->detach();
  return {};
}

// 16. The local data directory; without it diagnostics stay in memory and word
// use is not kept.
StepResult find_local_data_dir(SetupRun& run) {
  auto dir = run.shell.local_data_dir();
  if (!dir) {
    log::warn("zuli_desktop_lib", "no local data dir; word use is not kept: {}", dir.error());
    return {};
  }
  run.local_data_dir = *dir;
  return {};
}

// 17. Diagnostics files and the diagnostics writer. Only a writer thread that
// cannot start ends set-up.
StepResult load_diagnostics_files(SetupRun& run) {
  if (!run.local_data_dir || !run.core->diag_store) return {};
  return load_diagnostics(*run.core->diag_store, *run.local_data_dir);
}

// 18. The word-use file.
StepResult load_word_use_file(SetupRun& run) {
  if (run.local_data_dir && run.core->word_use_store)
    load_word_use(*run.core->word_use_store, *run.local_data_dir);
  return {};
}

// 19. Registers Pending with no downloaded update.
StepResult register_pending_update(SetupRun& run) {
  run.shell.manage(std::make_shared<Pending>());
  return {};
}

// 20. The update check, as a task; set-up does not wait for it. The update
// source comes from the application context (run_app registers it); without
// one the updater cannot be made and the check only logs its failure.
StepResult start_update_check(SetupRun& run) {
  auto settings = run.shell.state<UpdaterSettings>();
  UpdateEnv env{.settings = settings ? *settings : UpdaterSettings{},
                .running_version = std::string(app_version),
                .http = run.core->http,
                .installer = nullptr,
                .pending = run.shell.state<Pending>(),
                .tray = make_update_tray_sink(run.shell),
                .notifier = make_shell_notifier(run.shell),
                .limits = {}};
  // Packages are staged in a private folder of the local data directory,
  // emptied of what earlier runs staged; without that directory nothing can
  // be installed.
  if (run.local_data_dir) {
    const auto staging = *run.local_data_dir / "update";
    if (auto removed = remove_staged_files(staging); !removed)
      log::warn("zuli_desktop_lib::update", "event=update_staging_cleanup outcome=failed kind={}",
                removed.error());
    env.installer = make_system_installer(staging, env.settings);
  }
  run.core->shell_tasks->add(zuli::start_update_check(default_runtime(), std::move(env)));
  return {};
}

// 21. Last: the relay link when a token is stored, else the pairing window.
StepResult start_relay_or_pairing(SetupRun& run) {
  if (run.pairing == LaunchPairing::TokenStored) {
    start_relay(run.core, program_relay_options(run.shell));
    return {};
  }
  open_pairing_window(run.shell);
  return {};
}

struct SetupStep {
  std::string_view name;
  StepResult (*run)(SetupRun&);
};

// The order matters: every state a message may need is registered before the
// relay link, the only source of phone messages, starts last.
constexpr SetupStep setup_steps[] = {
    {"core", find_core},
    {"launch_pairing", read_launch_pairing},
    {"language", restore_language},
    {"mouse_control", restore_mouse_control},
    {"remote_access", restore_remote_access},
    {"screen_grant", register_screen_grant},
    {"capture_exclusion", exclude_private_windows},
    {"slide_pictures", register_slide_pictures},
    {"away_services", register_away_services},
    {"away_input", start_away_input},
    {"tray", build_tray},
    {"hooks", assemble_hooks},
    {"presenter_layer", start_presenter_layer},
    {"away_badge_host", install_away_badge_host},
    {"away_ticker", start_away_ticker},
    {"local_data_dir", find_local_data_dir},
    {"diagnostics", load_diagnostics_files},
    {"word_use", load_word_use_file},
    {"pending_update", register_pending_update},
    {"update_check", start_update_check},
    {"relay_or_pairing", start_relay_or_pairing},
};

}  // namespace

std::expected<void, std::string> setup_app(Shell& shell) {
  SetupRun run{.shell = shell,
               .core = nullptr,
               .pairing = LaunchPairing::NoToken,
               .phone_name = {},
               .local_data_dir = {},
               .layer_desk = nullptr};
  for (const auto& step : setup_steps) {
    log::debug("zuli_desktop_lib", "setup step {}", step.name);
    if (auto done = step.run(run); !done) return done;
  }
  return {};
}

}  // namespace zuli
