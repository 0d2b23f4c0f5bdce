// The update module's notification and restart seams bound to the shell
// through its guard (core/shell_guard.hpp): their callers, the check's task
// and the install job, may still run once exit has begun.
#pragma once

#include "update/update.hpp"

#include <memory>

namespace zuli {

class Shell;

// Both take the shell's guard: make them while the shell is surely alive (at
// set-up, on the UI thread).

// Shows the notification through the shell's notification plug-in; once the
// guard closed, fails with "the shell is closed".
std::shared_ptr<Notifier> make_shell_notifier(Shell& shell);

// Checks and requests the restart through the shell (the request ends the
// event loop, then the program starts again); once the guard closed, nothing
// restarts.
std::shared_ptr<Restarter> make_shell_restarter(Shell& shell);

}  // namespace zuli
