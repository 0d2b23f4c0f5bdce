// Remote access inside the application: the AwayHooks that the core loop,
// sign-out, the tray and the window commands call; the badge host that shows
// an open view to the user; the tray's switch; and the services that set-up
// registers for the remote-access workers.
//
// Remote access is dormant: nothing raises AwayAccess::in_force, so every
// away_state is all off and every away_open is refused "switch_off".
// AwayHooksOptions::in_force_on_features is the test hook that puts it in
// force on each relay link.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/core_hooks.hpp"
#include "remote_access/pointer/away_pointer.hpp"
#include "util/clock.hpp"

namespace zuli {

class Shell;
struct Core;
class AppHost;
class ScreenGrabber;
class InputClock;
class AwayUi;
class Runtime;  // util/runtime.hpp
struct PictureService;

// Managed state registered by set-up for the remote-access workers (pictures,
// input, pointer echo). Set-up fills every member; a missing grabber leaves
// pictures unavailable.
struct AwayServices {
  std::shared_ptr<AppHost> app_host;
  std::shared_ptr<ScreenGrabber> grabber;
  std::shared_ptr<InputClock> input_clock;
  // The number of this registration in the process, from 0.
  std::uint64_t instance = 0;
  // The picture mailbox and worker over the grabber, the host and the input clock.
  std::shared_ptr<PictureService> pictures;
};

// Builds AwayServices from the shell's AppHost, the system's screen grabber
// and Core's input instants (the grabber is made by `grabber` when given).
std::shared_ptr<AwayServices> make_away_services(Shell& shell, Core& core,
                                                 std::shared_ptr<ScreenGrabber> grabber);

// Creates the queue of the remote input worker, starts "away-input" over it
// (the shell's AppHost, a fresh AppSink, this desktop's window mover) and
// registers the queue's sending end, also when the thread could not start.
void start_away_input(Shell& shell, std::shared_ptr<Core> core);

struct AwayHooksOptions {
  std::shared_ptr<const Clock> clock = system_clock();
  // Runs each away_open on its blocking pool; default_runtime() when null.
  Runtime* runtime = nullptr;
  // Test hook: the relay's features put remote access in force on the link
  // instead of leaving it out of force.
  bool in_force_on_features = false;
  // Starts the pointer echo's thread.
  EchoSpawn echo_spawn = named_echo_thread();
  // The display count of a view being opened; the default asks the shell.
  std::function<std::optional<std::uint32_t>()> display_count;
};

// The remote-access hooks over the shell's Core and installed AwayUi. Made
// at set-up: a request stamped before that instant is refused "stale".
std::shared_ptr<AwayHooks> make_away_hooks(Shell& shell, AwayHooksOptions options = {});

// The badge host: shows the window "away-badge" with the viewing phone's name
// at the top right of the primary display and the tray's viewing item, and
// takes both away; the work runs on the UI thread.
std::shared_ptr<AwayUi> make_badge_host(Shell& shell);
// The UI-thread halves of the badge host.
void place_away_badge(Shell& shell, const std::string& view_id, const std::string& phone_name);
void remove_away_badge(Shell& shell);

// The tray's remote-access check item turned `checked`: on saves the switch
// (after making sure the desktop key exists), shows the notice until it was
// acknowledged and turns mouse control on; off is switch_away_off.
void set_away_access(Shell& shell, bool checked, const Clock& clock);
// Turns remote access off: an open view ends ("switch_off"), the phone learns
// the off state, the notice hides, "away_access" is saved false.
void switch_away_off(Shell& shell, Core& core, const Clock& clock);

// The "away_access" switch at launch under the pairing rule: kept while a
// device token is stored; a saved true is rewritten false when none is; off
// without writing when the store failed.
enum class LaunchToken { Stored, None, StoreFailed };
void restore_away_switch(Shell& shell, Core& core, LaunchToken token);

}  // namespace zuli
