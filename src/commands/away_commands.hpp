// The remote-access window commands over the approved-phones store: listing
// the phones and the notice's OK. Stopping a view and removing a phone answer
// "not available" until the remote-access state exists to end an open view.
#pragma once

#include "commands/command_bodies.hpp"

#include <memory>

namespace zuli {

std::shared_ptr<AwayCommands> make_away_commands();

}  // namespace zuli
