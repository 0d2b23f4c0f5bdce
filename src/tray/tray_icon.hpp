// The bytes of the tray icon's PNG image, kept in the program.
#pragma once

#include <string_view>

namespace zuli {

std::string_view tray_icon_png();

}  // namespace zuli
