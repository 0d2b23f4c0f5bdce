// The update check at start-up and the tray's "restart to update" action.
//
// check_for_update runs once as a task: it asks the updater for a newer
// release, downloads and verifies it, keeps it in `Pending`, offers it on the
// tray's update item and shows a notification. Nothing is installed until the
// user chooses that item: restart_to_update then takes the kept package, checks
// its signature again, installs exactly those bytes and restarts.
//
// What the module needs from the shell and the tray comes through the small
// interfaces below; the program binds them to its shell.
#pragma once

#include "context/context.hpp"
#include "update/updater.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zuli {

class HttpClient;
class Runtime;
class TaskHandle;

inline constexpr std::string_view update_item_text = "Update available — restart to update";
inline constexpr std::string_view update_notification_title = "Zuli";
inline constexpr std::string_view update_notification_body =
    "An update is ready — restart Zuli to update.";
// The notification when the restart after an install is refused (same title).
inline constexpr std::string_view update_restart_refused_body =
    "Zuli cannot restart to update — its program file cannot be run.";

// The release found by the check with its package as downloaded and verified.
struct PendingUpdate {
  std::shared_ptr<Updater> updater;
  UpdateRelease release;
  std::string package;
  // Installed already, its restart refused: only the restart is left to do.
  bool installed = false;
};

// Managed state of the update module: empty at start, filled by the check,
// emptied by the tray's update item once it restarts or its install failed
// (and while that item's action runs). The lock is held only to store or take.
struct Pending {
  std::mutex lock;
  std::optional<PendingUpdate> update;
};

// The tray's item "update". Called from the check's task (not the UI thread);
// failures are the sink's to ignore.
class UpdateTraySink {
 public:
  virtual ~UpdateTraySink() = default;
  virtual void set_update_item(std::string_view text, bool enabled) = 0;
};

// Notifications with a title and a body; called from the check's task and
// from the update item's action on the blocking pool.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual std::expected<void, std::string> notify(std::string_view title,
                                                  std::string_view body) = 0;
};

// Restarts the program through the shell.
class Restarter {
 public:
  virtual ~Restarter() = default;
  // Whether a restart could start the program again now (its program file can
  // be run); the error says why not.
  virtual std::expected<void, std::string> can_restart() = 0;
  virtual void restart() = 0;
};

enum class CheckOutcome { UpToDate, Available, Failed };
std::string_view check_outcome_name(CheckOutcome outcome);  // "UpToDate", ...

struct UpdateEnv {
  UpdaterSettings settings;     // from the application context
  std::string running_version;  // app_version
  std::shared_ptr<HttpClient> http;
  std::shared_ptr<Installer> installer;
  std::shared_ptr<Pending> pending;
  std::shared_ptr<UpdateTraySink> tray;  // null while there is no tray
  std::shared_ptr<Notifier> notifier;    // null without notifications
  UpdateLimits limits;
};

// The check, run once as a task at start-up. Logs its outcome; the returned
// value is for tests. When the installer here can only stage a package, a
// newer release is staged at once ("event=update_staged") and neither the tray
// nor a notification offers a restart.
boost::asio::awaitable<CheckOutcome> check_for_update(UpdateEnv env);

// The action of the tray item "update". Blocks while the installer runs, so
// the tray handler runs it on the blocking pool. Once installed, a restart
// that could not start the program again is refused before exit begins: the
// user is told through `notifier` (may be null) and the program keeps running
// with the installed update kept, so that choosing the item again asks again
// (without installing again) and restarts once the program file can run.
void restart_to_update(Pending& pending, Restarter& restarter, Notifier* notifier);

// Set-up's step: the check as a task of the runtime; set-up does not wait.
TaskHandle start_update_check(Runtime& runtime, UpdateEnv env);

// The tray handler's step: the action on the runtime's blocking pool, so that
// a waited-for installer never holds the UI thread.
void choose_update_item(Runtime& runtime, std::shared_ptr<Pending> pending,
                        std::shared_ptr<Restarter> restarter, std::shared_ptr<Notifier> notifier);

}  // namespace zuli
