// Opening and closing a remote view: "away_open", "away_opened", "away_close", "away_closed".
// Placeholders until their fields are described: each kind is refused on
// reading and cannot be written. To describe one, replace its line with the
// record and its ZULI_RECORD line (see README.md).
#pragma once

#include "protocol/record.hpp"

namespace zuli::protocol {

struct AwayOpen : Placeholder {};
struct AwayOpened : Placeholder {};
struct AwayClose : Placeholder {};
struct AwayClosed : Placeholder {};

}  // namespace zuli::protocol
