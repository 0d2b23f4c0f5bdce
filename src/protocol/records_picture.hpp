// Remote screen pictures and the pointer echo: "away_picture_ask", "away_picture", "away_pointer".
// Placeholders until their fields are described: each kind is refused on
// reading and cannot be written. To describe one, replace its line with the
// record and its ZULI_RECORD line (see README.md).
#pragma once

#include "protocol/record.hpp"

namespace zuli::protocol {

struct AwayPictureAsk : Placeholder {};
struct AwayPicture : Placeholder {};
struct AwayPointer : Placeholder {};

}  // namespace zuli::protocol
