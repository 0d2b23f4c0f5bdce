// The mouse-control switch ("remote_control" in settings.json): the tray's
// "remote-control" item, the phone's set_remote request, and the features that
// turn it on with them. Every call runs on the UI thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zuli {

class Shell;
struct Core;
class TrayItems;

// A click on the "remote-control" item (its check already toggled).
void click_remote_control(Shell& shell, Core& core, TrayItems& items);
// The phone's set_remote request.
void remote_control_from_phone(Shell& shell, bool asked);
// Turns mouse control on for another feature ("presentation", "remote_access").
void mouse_on_with(Shell& shell, std::string_view what);
// Writes "remote_control"; the error text is "no_config_dir" or the file
// error's kind name.
std::expected<void, std::string> save_remote_control(Shell& shell, bool on);

}  // namespace zuli
