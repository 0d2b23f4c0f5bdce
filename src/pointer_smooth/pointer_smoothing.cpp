/*
 * Runs the pointer glide on its own thread and owns the shared record that feeds it. start_once
 * makes the record once, starts the thread with that record captured, and only then publishes it
 * for get and reset_remote_pointer. The thread loops under the record's lock: while the motion is
 * idle it waits on the condition variable for a wake-counter change, stop, or the 10 s deadline
 * for a held button; otherwise it steps the spring, applies the delta, unlocks and sleeps 4 ms.
 * The destructor sets the stop flag, wakes the thread under the lock and joins it.
 */
#include "pointer_smooth/pointer_smoothing.hpp"

#include <cstdlib>

#include "util/log.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"

namespace zuli {
namespace {

constexpr std::string_view kTarget = "zuli_desktop_lib::pointer_smooth";
constexpr std::string_view kThreadName = "pointer-smooth";

// The pointer cannot follow the phone without its thread: the program stops.
[[noreturn]] void stop_program(const std::string& message) {
  // The hook runs before the exit because std::_Exit skips destructors and exit handlers.
  panic::run_hook({.thread_name = panic::current_thread_name(),
                   .location = "src/pointer_smooth/pointer_smoothing.cpp",
                   .message = message});
  std::_Exit(panic::panic_exit_code);
}

}  // namespace

PointerSmoothing::Spawn PointerSmoothing::named_thread() {
  return [](std::function<void()> body) -> std::expected<Joiner, std::string> {
    auto thread = spawn_thread(ThreadOptions{std::string(kThreadName)}, std::move(body));
    if (!thread) return std::unexpected(thread.error().text);
    // Holding the handle in a shared_ptr keeps the lambda copyable, as std::function requires,
    // whatever the handle's own copy rules; the join result is discarded.
    auto handle = std::make_shared<JoinHandle<void>>(std::move(*thread));
    return Joiner([handle] { (void)handle->join(); });
  };
}

PointerSmoothing::Spawn PointerSmoothing::no_thread() {
  // The body is dropped unstarted and the joiner does nothing, so the destructor's join returns at
  // once.
  return [](std::function<void()>) -> std::expected<Joiner, std::string> { return Joiner([] {}); };
}

PointerSmoothing::PointerSmoothing(std::shared_ptr<InputClockState> input_clock,
                                   std::shared_ptr<const Clock> clock, Spawn spawn)
    : input_clock_(std::move(input_clock)), clock_(std::move(clock)), spawn_(std::move(spawn)) {}

PointerSmoothing::~PointerSmoothing() {
  // The stop flag is set before the wake so that the waiting thread's predicate sees it once
  // woken.
  stop_.store(true);
  if (auto record = record_.load()) {
    // Taking the lock keeps the wake from landing between the thread's idle check and its wait.
    std::lock_guard guard(record->lock);
    record->wake();
  }
  // join_ stays empty when start_once never ran, since no thread exists then.
  if (join_) join_();
}

std::shared_ptr<PointerSmoother> PointerSmoothing::get() const {
  return record_.load();
}

std::shared_ptr<PointerSmoother> PointerSmoothing::start_once(PointerApply apply) {
  std::call_once(once_, [&] {
    auto record = std::make_shared<PointerSmoother>(std::move(apply), clock_->now());
    // The thread receives the record directly, so it never reads record_ and may start before the
    // record is published.
    auto started = spawn_([this, record] { run(record); });
    if (!started) stop_program("pointer thread: " + started.error());
    join_ = std::move(*started);
    // Publishing last means get never answers a record whose thread failed to start, since the
    // program ends before this line.
    record_.store(record);
  });
  return record_.load();
}

void PointerSmoothing::reset_remote_pointer() {
  auto record = record_.load();
  if (!record) return;
  std::lock_guard guard(record->lock);
  // Each action that moved the pointer or released the button counts as input on the input clock.
  if (record->settle()) input_clock_->note_input();
  // The exchange clears the flag and reads it in one step, so a button held for the phone is
  // released once even if another path clears the flag too.
  if (button_held.exchange(false) && record->release) {
    (*record->release)(false);
    input_clock_->note_input();
  }
}

void PointerSmoothing::release_held_button(PointerSmoother& record) {
  // Settling first hands any pending glide to the pointer before the button goes up.
  if (record.settle()) input_clock_->note_input();
  // Clearing the flag before releasing makes the next idle_next answer a plain wait instead of
  // another release.
  button_held.store(false);
  if (record.release) (*record.release)(false);
  input_clock_->note_input();
  log::info(kTarget, "event=pointer_button outcome=released_idle");
}

void PointerSmoothing::run(const std::shared_ptr<PointerSmoother>& record) {
  const Clock& clock = *clock_;
  // prev is the instant of the last step; after an idle wait it is reset so the waiting time is
  // not counted as a step.
  Clock::Mono prev = clock.now();
  while (!stop_.load()) {
    std::unique_lock lock(record->lock);
    // The lock is held across the whole idle check and wait, so moves added by other threads
    // always wake the loop through the counter.
    while (record->motion.idle()) {
      if (stop_.load()) return;
      const IdleNext next = idle_next(record->last_input, button_held.load(), clock.now());
      if (next.kind == IdleNext::Kind::release_button) {
        release_held_button(*record);
        // Re-checks idle because settling may have left the motion off rest, and reads the
        // now-cleared flag again.
        continue;
      }
      // Snapshot of the counter: any later wake makes the predicate true, even a wake that came
      // before the wait started.
      const std::uint32_t seen = record->wake_counter;
      auto woken = [&] { return record->wake_counter != seen || stop_.load(); };
      if (next.kind == IdleNext::Kind::wait)
        record->woken.wait(lock, woken);
      else
        (void)clock.wait_until(record->woken, lock, next.deadline, woken);
      prev = clock.now();
    }
    const Clock::Mono now = clock.now();
    // dt is zero when the clock did not advance and at most 20 ms, the range smooth_step expects.
    const double dt = step_ms(prev, now);
    prev = now;
    const Vec2 delta = smooth_step(record->motion, dt);
    if (delta != Vec2{}) {
      record->apply(delta.x, delta.y);
      // Marks the move just applied as synthetic input at the step's instant.
      input_clock_->raise_synthetic_input(now);
    }
    // The lock is released during the sleep so other threads can add moves and wake the record
    // between steps.
    lock.unlock();
    clock.sleep_for(smoothing::step_period);
  }
}

}  // namespace zuli
