// The program's PairingServices: what a finished pairing does beyond storing
// the credentials. It starts the relay link with the program's options, shows
// the paired phone in the tray and closes the pending approval code, through
// the hooks registered with the shell.
#pragma once

#include "commands/core_loop.hpp"
#include "pairing/pairing.hpp"

namespace zuli {

class Shell;

// Called while the shell is alive. The session's listener is one of the
// shell's tasks (Core::shell_tasks); these steps also go through the shell's
// guard (core/shell_guard.hpp), so once exit began they do nothing. `loop` is
// passed to the relay link's core loop (tests shorten its tick and give it
// their runtime).
PairingServices program_pairing_services(Shell& app, CoreLoopOptions loop = {});

}  // namespace zuli
