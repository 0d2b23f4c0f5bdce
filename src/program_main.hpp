// The program's command line and start: options, the shell chosen for the
// display, then run_app with the given context build. Never returns after a
// start; gives the exit status of --help and of a refused option.
#pragma once

#include "context/context.hpp"

#include <functional>

namespace zuli {

int program_main(int argc, char** argv, std::function<AppContext()> build_context);

}  // namespace zuli
