// The mouse-control switch ("remote_control" in settings.json): the tray's
// "remote-control" item, the phone's set_remote request, and the features that
// turn it on with them. Every call runs on the UI thread.
#pragma once

#include "tray/remote_control_saver.hpp"
#include "util/files.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zuli {

class Shell;
struct Core;
class TrayItems;

// A click on the "remote-control" item (its check already toggled).
void click_remote_control(Shell& shell, Core& core, TrayItems& items);
// The phone's set_remote request: switches and answers at once. An "on" is
// written by the saver's thread (remote_control_saver); an "off" is written
// before the answer unless the file holds it already, decided under the lock
// that orders every write of the file, so that a switch the user turned off
// never comes back on at the next launch, whatever becomes of the saver's
// writes.
void remote_control_from_phone(Shell& shell, bool asked);
// A write of the saver failed (`on` the state it tried to keep): logs, takes
// back an "on" the file does not hold and tells the phone the state in force.
void remote_control_save_failed(Shell& shell, bool on, const IoError& error);
// The port of the shell's saver: the switch in `Core`, "remote_control" in
// the shell's settings file (save_setting_if), failures reported on the UI
// thread through the shell's guard. None without Core or a settings path.
// Made on the UI thread; tests wrap it to hold its writes.
std::optional<RemoteControlSaver::Port> remote_control_saver_port(Shell& shell);
// The shell's saver of the phone's switch, over remote_control_saver_port,
// registered as its managed state on first use (a test may register its own
// first). None without Core or a settings path. Made on the UI thread.
std::shared_ptr<RemoteControlSaver> remote_control_saver(Shell& shell);
// Waits until the saver has written what was asked (tests, orderly ends).
void wait_remote_control_saved(Shell& shell);
// Exit's wait before the process is replaced or left to end with the shell
// kept: at most `limit` for the saver to write the last state. Logs when it
// has to wait, and when the write is still unfinished; whether it finished.
bool settle_remote_control_save(Shell& shell, std::chrono::nanoseconds limit);
// Turns mouse control on for another feature ("presentation", "remote_access").
void mouse_on_with(Shell& shell, std::string_view what);
// Writes "remote_control"; the error text is "no_config_dir" or the file
// error's kind name.
std::expected<void, std::string> save_remote_control(Shell& shell, bool on);

}  // namespace zuli
