// Window actions: "window_do", "window_done".
// Placeholders until their fields are described: each kind is refused on
// reading and cannot be written. To describe one, replace its line with the
// record and its ZULI_RECORD line (see README.md).
#pragma once

#include "protocol/record.hpp"

namespace zuli::protocol {

struct WindowDo : Placeholder {};
struct WindowDone : Placeholder {};

}  // namespace zuli::protocol
