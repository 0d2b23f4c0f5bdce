// The window command set_window_visible: shows or hides the bubble or the card.
// Showing a hidden window first places it: the bubble next to the pointer, the
// card where the bubble was last placed (else at the pointer too), else in the
// primary monitor's top-right corner. Runs on the UI thread.
#pragma once

#include "commands/command_bodies.hpp"
#include "shell/shell.hpp"

#include <memory>
#include <string_view>

namespace zuli {

// Null, or an error text: "unknown window" for a label other than "bubble" and
// "card", "no such window" when the window does not exist, or the shell's text
// when reading the outer size, showing, hiding or focusing fails.
CommandResult set_window_visible(Shell& shell, std::string_view label, bool visible, bool focus);

// The window commands the dispatcher serves, over set_window_visible.
std::shared_ptr<WindowCommands> make_window_commands();

}  // namespace zuli
