// Sign-out and unpair: the desktop forgets its pairing with the account. The
// relay link stops; the device credentials, the approved phones and the word
// use are deleted; mouse control and remote access go off; the per-account
// diagnostics state is reset; the tray and the windows show the unpaired state
// and the pairing window opens. Unpairing first tells the relay, when a link
// runs and a device id is stored, that this desktop leaves the account.
#pragma once

#include <chrono>
#include <memory>

#include "shell/shell.hpp"
#include "util/runtime.hpp"

namespace zuli {

struct Core;

// How long unpairing gives the link to write the unpair message.
inline constexpr std::chrono::milliseconds kUnpairWriteWait{300};
inline constexpr std::string_view kUnpairedEvent = "unpaired";

// Safe to call more than once: until the next start_relay, later calls only log.
void sign_out(Shell& app, const std::shared_ptr<Core>& core);

// Tells the relay first when it can, then waits kUnpairWriteWait on `clock`.
Task<void> unpair_and_sign_out(Shell& app, std::shared_ptr<Core> core,
                               std::shared_ptr<const Clock> clock = system_clock());

// The window command `unpair`: unpairs, then answers null; without Core in the
// shell's state it answers an error and does nothing.
void unpair_command(Shell& app, CommandReply reply, Runtime& runtime);

}  // namespace zuli
