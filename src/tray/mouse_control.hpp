// The mouse-control switch ("remote_control" in settings.json): the tray's
// "remote-control" item, the phone's set_remote request, and the features that
// turn it on with them. Every call runs on the UI thread.
#pragma once

#include "util/files.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zuli {

class Shell;
struct Core;
class TrayItems;
class RemoteControlSaver;

// A click on the "remote-control" item (its check already toggled).
void click_remote_control(Shell& shell, Core& core, TrayItems& items);
// The phone's set_remote request: switches and answers at once. An "on" is
// written by the saver's thread (remote_control_saver); an "off" is written
// before the answer whenever the file may hold "on", so that a switch the
// user turned off never comes back on at the next launch, whatever becomes
// of the saver's writes.
void remote_control_from_phone(Shell& shell, bool asked);
// A write of the saver failed (`on` the state it tried to keep): logs, takes
// back an "on" the file does not hold and tells the phone the state in force.
void remote_control_save_failed(Shell& shell, bool on, const IoError& error);
// The shell's saver of the phone's switch, registered as its managed state on
// first use (a test may register its own first). None without Core or a
// settings path. Made on the UI thread: it keeps the shell's guard, through
// which a failed write is reported on the UI thread.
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
