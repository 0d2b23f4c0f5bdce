/*
 * Runs the pointer echo. away_pointer_thread polls a PointerEnv every kPointerEchoPeriod while its
 * view stays open, and queues an AwayPointer message when the cursor moves within
 * kPointerEchoSpell of the latest synthetic input. ensure_pointer_echo claims a process-wide slot
 * naming the served view under a mutex, so repeated calls for the same view start one thread. The
 * thread clears that slot on exit only if it still names its own view, so an echo for a newer view
 * keeps its claim. HostPointerEnv adapts an AppHost, the input instants and a clock to PointerEnv,
 * and named_echo_thread supplies the detached thread that runs the body.
 */
#include "remote_access/pointer/away_pointer.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "input_clock/input_clock.hpp"
#include "message_sink/message_sink.hpp"
#include "protocol/message.hpp"
#include "util/log.hpp"
#include "util/thread.hpp"

namespace zuli {
namespace {

constexpr std::string_view kTarget = "zuli_desktop_lib::remote_access::pointer";

// The one view id the echo claims; empty while none is claimed. Every read and write takes lock.
struct EchoSlot {
  std::mutex lock;
  std::optional<std::string> view_id;
};

EchoSlot& echo_slot() {
  static EchoSlot slot;
  return slot;
}

// Resets the slot only when it names view_id, so an echo that ends after another view took the
// slot leaves that newer id in place.
void clear_if_mine(const std::string& view_id) {
  EchoSlot& slot = echo_slot();
  std::lock_guard guard(slot.lock);
  if (slot.view_id == view_id) slot.view_id.reset();
}

// Rejects rects with non-finite fields or a non-positive size, since the fractions below divide by
// width and height.
bool finite_rect(const DisplayRect& r) {
  return std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.width) &&
         std::isfinite(r.height) && r.width > 0 && r.height > 0;
}

class HostPointerEnv final : public PointerEnv {
 public:
  HostPointerEnv(std::shared_ptr<AppHost> host, std::shared_ptr<InputClockState> input,
                 std::shared_ptr<const Clock> clock)
      : host_(std::move(host)), input_(std::move(input)), clock_(std::move(clock)) {}
  // The echo thread ends as soon as either remote access turns off or the host no longer has the
  // view.
  bool view_open(const std::string& view_id) override {
    return host_->remote_access_active() && host_->view_open(view_id);
  }
  std::optional<Clock::Mono> last_input_at() override {
    // Without an InputClockState there is never an input, so the echo stays idle and sends
    // nothing.
    return input_ ? input_->latest_synthetic_input() : std::nullopt;
  }
  Clock::Mono now() override { return clock_->now(); }
  std::optional<PointerPoint> cursor_position() override {
    auto point = host_->cursor_position();
    if (!point) return std::nullopt;
    return PointerPoint{point->x, point->y};
  }
  std::vector<DisplayRect> display_rects() override { return host_->current_display_rects(); }
  void sleep(std::chrono::nanoseconds duration) override { clock_->sleep_for(duration); }

 private:
  std::shared_ptr<AppHost> host_;
  std::shared_ptr<InputClockState> input_;
  std::shared_ptr<const Clock> clock_;
};

}  // namespace

std::shared_ptr<PointerEnv> make_pointer_env(std::shared_ptr<AppHost> host,
                                             std::shared_ptr<InputClockState> input,
                                             std::shared_ptr<const Clock> clock) {
  return std::make_shared<HostPointerEnv>(std::move(host), std::move(input), std::move(clock));
}

void away_pointer_thread(std::string view_id, std::shared_ptr<PointerEnv> env,
                         std::shared_ptr<MessageSink> sink) {
  std::optional<PointerPoint> previous;
  bool sent = false;
  std::uint32_t last_display = 0;
  PointerPoint last_point;
  while (env->view_open(view_id)) {
    const Clock::Mono now = env->now();
    const std::optional<Clock::Mono> input = env->last_input_at();
    // Idle when there is no input yet or the latest is at least kPointerEchoSpell old; an input
    // stamped after now counts as recent. With input at 10.0 s, now 10.5 s is active and now 11.0
    // s is idle.
    const bool idle = !input || (*input <= now && now - *input >= kPointerEchoSpell);
    if (idle) {
      // Forgetting both after idle makes the first position after the next input go out even if
      // the pointer has not moved since the last message.
      sent = false;
      previous.reset();
    } else if (auto point = env->cursor_position(); point && point != previous) {
      previous = point;
      const auto rects = env->display_rects();
      if (std::isfinite(point->x) && std::isfinite(point->y)) {
        // The first display, among at most kPointerEchoDisplays, that contains the point wins;
        // right and bottom edges are exclusive, so a point on a shared edge goes to the display
        // starting there.
        for (std::size_t i = 0; i < rects.size() && i < kPointerEchoDisplays; ++i) {
          const DisplayRect& r = rects[i];
          if (!finite_rect(r) || point->x < r.left || point->x >= r.left + r.width ||
              point->y < r.top || point->y >= r.top + r.height)
            continue;
          // Fractions of the display: point (1500, 300) in a rect at left 1000, top 0, width 1000,
          // height 600 gives (0.5, 0.5).
          const PointerPoint at{std::clamp((point->x - r.left) / r.width, 0.0, 1.0),
                                std::clamp((point->y - r.top) / r.height, 0.0, 1.0)};
          const auto display = static_cast<std::uint32_t>(i);
          // Queues only on the first hit since idle or when the display or the fraction changed.
          if (!sent || display != last_display || at != last_point) {
            sink->queue_message(protocol::AwayPointer{
                .view_id = view_id, .display = display, .x = at.x, .y = at.y});
            last_display = display;
            last_point = at;
          }
          // A point outside every display leaves sent unchanged and queues nothing.
          sent = true;
          break;
        }
      }
    }
    env->sleep(kPointerEchoPeriod);
  }
  clear_if_mine(view_id);
}

// The slot is claimed under its lock before spawning, so concurrent calls for one view start a
// single thread; a call for a different view overwrites the claim and starts another.
void ensure_pointer_echo(const std::string& view_id, std::shared_ptr<PointerEnv> env,
                         std::shared_ptr<MessageSink> sink, const EchoSpawn& spawn) {
  {
    EchoSlot& slot = echo_slot();
    std::lock_guard guard(slot.lock);
    if (slot.view_id == view_id) return;
    slot.view_id = view_id;
  }
  // The body owns the view id and both shared pointers, keeping the env and sink alive for as long
  // as the thread runs.
  const bool started = spawn([view_id, env = std::move(env), sink = std::move(sink)]() mutable {
    away_pointer_thread(std::move(view_id), std::move(env), std::move(sink));
  });
  if (started) return;
  log::warn(kTarget, "event=away_pointer outcome=no_thread");
  // Releases the claim so a later call can try again; if another view took the slot meanwhile it
  // stays.
  clear_if_mine(view_id);
}

// Reports false when spawn_thread fails; a started thread is detached, so nothing joins it.
EchoSpawn named_echo_thread() {
  return [](std::function<void()> body) {
    auto thread = spawn_thread(ThreadOptions{"away-pointer", 0}, std::move(body));
    if (!thread) return false;
    thread->detach();
    return true;
  };
}

std::optional<std::string> pointer_view_id() {
  EchoSlot& slot = echo_slot();
  std::lock_guard guard(slot.lock);
  return slot.view_id;
}

void reset_pointer_echo_for_tests() {
  EchoSlot& slot = echo_slot();
  std::lock_guard guard(slot.lock);
  slot.view_id.reset();
}

}  // namespace zuli
