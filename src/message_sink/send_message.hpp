// The window command send_message: the dictation controller's answer to the
// phone, `{"msg": <relay message>}`. An accepted message goes straight to
// send_to_relay, never to the core loop.
#pragma once

#include "json/value.hpp"
#include "shell/shell.hpp"

namespace zuli {

struct Core;

// null once the message is handed to the relay link, also when no link runs
// and it is dropped; otherwise the reader's error text (read_ui_message), and
// nothing is sent. UI thread.
CommandResult send_message(Core& core, const json::Value& args);
// The same with Core looked up as the shell's managed state.
CommandResult send_message(Shell& shell, const json::Value& args);

}  // namespace zuli
