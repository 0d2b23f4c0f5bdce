// The remote-access window commands: listing and removing approved phones,
// the notice's OK, and stopping the open view. Stopping and the view side of
// a removal go through the remote-access hooks registered with the shell.
#pragma once

#include "commands/command_bodies.hpp"

#include <memory>

namespace zuli {

std::shared_ptr<AwayCommands> make_away_commands();

}  // namespace zuli
