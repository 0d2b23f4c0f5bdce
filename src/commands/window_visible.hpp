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

// Keeps a shown bubble or card on its monitor after it was resized to `size`
// (physical pixels): a window that now reaches past the monitor at its top-left
// corner moves left or up only as far as needed, as when it was placed. Hidden
// windows and failed questions leave it where it is.
void keep_window_on_monitor(Shell& shell, std::string_view label, PhysicalSize size);

// The window commands the dispatcher serves, over set_window_visible.
std::shared_ptr<WindowCommands> make_window_commands();

}  // namespace zuli
