// The program's PairingServices: what a finished pairing does beyond storing
// the credentials. It starts the relay link with the program's options, shows
// the paired phone in the tray and closes the pending approval code, through
// the hooks registered with the shell.
#pragma once

#include "commands/core_loop.hpp"
#include "pairing/pairing.hpp"

namespace zuli {

class Shell;

// The shell outlives every pairing session. `loop` is passed to the relay
// link's core loop (tests shorten its tick and give it their runtime).
PairingServices program_pairing_services(Shell& app, CoreLoopOptions loop = {});

}  // namespace zuli
