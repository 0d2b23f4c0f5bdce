// Remote input: "away_tap", "away_drag", "away_point", "away_scroll", "away_key", "away_text",
// "away_result". Placeholders until their fields are described: each kind is refused on reading and
// cannot be written. To describe one, replace its line with the record and its ZULI_RECORD line
// (see README.md).
#pragma once

#include "protocol/record.hpp"

namespace zuli::protocol {

struct AwayTap : Placeholder {};
struct AwayDrag : Placeholder {};
struct AwayPoint : Placeholder {};
struct AwayScroll : Placeholder {};
struct AwayKey : Placeholder {};
struct AwayText : Placeholder {};
struct AwayResult : Placeholder {};

}  // namespace zuli::protocol
