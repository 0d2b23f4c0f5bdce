// The pointer echo: while a remote view is open, for one second after each
// synthetic input the program makes, the phone is told where the desktop's
// pointer is (away_pointer: the display and the point on it as fractions).
// One thread "away-pointer" per open view polls every 33 ms, sends only on a
// change, and ends at the first pass at which its view is no longer open.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "remote_access/app_host/app_host.hpp"
#include "util/clock.hpp"

namespace zuli {

class MessageSink;
class InputClockState;

struct PointerPoint {
  double x = 0;
  double y = 0;
  bool operator==(const PointerPoint&) const = default;
};

// What the echo asks of the rest of the program.
class PointerEnv {
 public:
  virtual ~PointerEnv() = default;
  // The view is open, remote access active, and it had activity in the last 600 s.
  virtual bool view_open(const std::string& view_id) = 0;
  // The latest synthetic input; none before the first.
  virtual std::optional<Clock::Mono> last_input_at() = 0;
  virtual Clock::Mono now() = 0;
  // The pointer in desktop pixels; none when it cannot be read.
  virtual std::optional<PointerPoint> cursor_position() = 0;
  // Every display's bounds, in display order.
  virtual std::vector<DisplayRect> display_rects() = 0;
  virtual void sleep(std::chrono::nanoseconds duration) = 0;
};

// A PointerEnv over an AppHost, the input instants and a clock. This
// desktop's host cannot read the cursor, so the echo it serves never sends.
std::shared_ptr<PointerEnv> make_pointer_env(std::shared_ptr<AppHost> host,
                                             std::shared_ptr<InputClockState> input,
                                             std::shared_ptr<const Clock> clock);

inline constexpr std::chrono::milliseconds kPointerEchoPeriod{33};
inline constexpr std::chrono::seconds kPointerEchoSpell{1};
inline constexpr std::size_t kPointerEchoDisplays = 16;

// The body of "away-pointer" for one view (see the header note). When it
// ends it clears pointer_view_id if that still names its view.
void away_pointer_thread(std::string view_id, std::shared_ptr<PointerEnv> env,
                         std::shared_ptr<MessageSink> sink);

// Starts the echo for the view unless one already serves it: sets
// pointer_view_id and starts a detached "away-pointer" thread; when the
// thread cannot start, logs the warning "event=away_pointer outcome=no_thread"
// and clears pointer_view_id again. `spawn` starts the thread (tests may run
// it themselves); it answers false when it could not.
using EchoSpawn = std::function<bool(std::function<void()> body)>;
void ensure_pointer_echo(const std::string& view_id, std::shared_ptr<PointerEnv> env,
                         std::shared_ptr<MessageSink> sink, const EchoSpawn& spawn);
// The named, detached thread "away-pointer".
EchoSpawn named_echo_thread();

// The view id the running echo serves; none while no echo runs.
std::optional<std::string> pointer_view_id();

// The view id is process-wide. Tests: forgets it, so that the next
// ensure_pointer_echo starts an echo whatever an earlier test left.
void reset_pointer_echo_for_tests();

}  // namespace zuli
