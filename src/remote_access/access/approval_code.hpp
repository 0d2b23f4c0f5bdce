// The one-time approval code that pairing hands to the phone, as Core keeps
// it (Core::approval_code, under its own lock). Closed when Core is made: no
// phone can be approved until a code is opened. The operations on it are in
// remote_access/approve/away_approve.hpp.
#pragma once

#include <array>
#include <cstdint>

namespace zuli {

struct ApprovalCode {
  enum class State : std::uint8_t { Closed, Open, Used };
  // Only meaningful while open; wiped when the code is used or closed.
  std::array<std::uint8_t, 32> code{};
  std::int64_t expires_at = 0;  // Unix seconds; refused after this second
  State state = State::Closed;
};

}  // namespace zuli
