// Features, diagnostics and relay errors: "features", "diagnostics", "set_diagnostics",
// "diag_events", "diag_events_saved", "error". Placeholders until their fields are described: each
// kind is refused on reading and cannot be written. To describe one, replace its line with the
// record and its ZULI_RECORD line (see README.md).
#pragma once

#include "protocol/record.hpp"

namespace zuli::protocol {

struct Features : Placeholder {};
struct Diagnostics : Placeholder {};
struct SetDiagnostics : Placeholder {};
struct DiagEvents : Placeholder {};
struct DiagEventsSaved : Placeholder {};
struct ErrorMsg : Placeholder {};

}  // namespace zuli::protocol
