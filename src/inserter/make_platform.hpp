// The Platform of this operating system, made once when Core is built.
#pragma once

#include <memory>

#include "inserter/platform.hpp"

namespace zuli {

std::shared_ptr<Platform> make_platform();

}  // namespace zuli
