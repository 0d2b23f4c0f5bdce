// Mouse control, pointer and keys: "remote_state", "set_remote", "pointer_move", "pointer_click",
// "pointer_button", "pointer_stream", "type_again", "pointer_scroll", "key_press", "key_result".
// Placeholders until their fields are described: each kind is refused on
// reading and cannot be written. To describe one, replace its line with the
// record and its ZULI_RECORD line (see README.md).
#pragma once

#include "protocol/record.hpp"

namespace zuli::protocol {

struct RemoteState : Placeholder {};
struct SetRemote : Placeholder {};
struct PointerMove : Placeholder {};
struct PointerClick : Placeholder {};
struct PointerButton : Placeholder {};
struct PointerStream : Placeholder {};
struct TypeAgain : Placeholder {};
struct PointerScroll : Placeholder {};
struct KeyPress : Placeholder {};
struct KeyResult : Placeholder {};

}  // namespace zuli::protocol
