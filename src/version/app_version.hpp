// The running program's version: the one text that the package information,
// the relay hello, the diagnostics "device" event and the update check read.
#pragma once

#include <string_view>

namespace zuli {

inline constexpr std::string_view app_version = "0.3.43";

}  // namespace zuli
