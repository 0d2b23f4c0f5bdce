// The update module's notification and restart seams bound to the shell.
#pragma once

#include "update/update.hpp"

#include <memory>

namespace zuli {

class Shell;

// Shows the notification through the shell's notification plug-in.
std::shared_ptr<Notifier> make_shell_notifier(Shell& shell);

// Restarts through the shell (ends the event loop, then starts the program again).
std::shared_ptr<Restarter> make_shell_restarter(Shell& shell);

}  // namespace zuli
