// The pointer-smoothing slot of the run: the shared record (made by the first
// pointer move or button action, never replaced), the thread "pointer-smooth"
// that steps it, and the flag of a left button held down for the phone.
// reset_remote_pointer settles the record and releases a held button; it is
// what disconnects, the mouse-control switch, sign-out and start-up call.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "input_clock/input_clock.hpp"
#include "pointer_smooth/pointer_smoother.hpp"
#include "util/clock.hpp"

namespace zuli {

class PointerSmoothing {
 public:
  // Starts `body` on a thread of its own and answers how to wait for its end,
  // or the error text when no thread could be started.
  using Joiner = std::function<void()>;
  using Spawn = std::function<std::expected<Joiner, std::string>(std::function<void()> body)>;
  // The named thread "pointer-smooth".
  static Spawn named_thread();
  // Starts nothing: the record is only fed, never stepped (tests that look at
  // the record itself).
  static Spawn no_thread();

  // `clock` times the thread: its now, its 4 ms wait between steps, and the
  // wait of an idle record with a held button.
  PointerSmoothing(std::shared_ptr<InputClockState> input_clock, std::shared_ptr<const Clock> clock,
                   Spawn spawn = named_thread());
  // Ends the thread (the program's slot lives for the whole run).
  ~PointerSmoothing();
  PointerSmoothing(const PointerSmoothing&) = delete;
  PointerSmoothing& operator=(const PointerSmoothing&) = delete;

  // The record, or null before the first move or button action.
  std::shared_ptr<PointerSmoother> get() const;
  // Makes the record (once) with its pointer mover and starts its thread; the
  // record is published only once the thread runs. A thread that cannot start
  // ends the program ("pointer thread"). Later calls answer the record.
  std::shared_ptr<PointerSmoother> start_once(PointerApply apply);

  // Settles the record (any stream ends, the pointer jumps to where the glide
  // was heading) and releases a button held for the phone. Does nothing before
  // the first move or button action.
  void reset_remote_pointer();

  InputClockState& input_clock() { return *input_clock_; }
  const Clock& clock() const { return *clock_; }

  // A left button was pressed down for the phone and not yet released.
  std::atomic<bool> button_held{false};

 private:
  void run(const std::shared_ptr<PointerSmoother>& record);
  // Settles, clears the held flag, releases the button; under the record's lock.
  void release_held_button(PointerSmoother& record);

  std::shared_ptr<InputClockState> input_clock_;
  std::shared_ptr<const Clock> clock_;
  Spawn spawn_;
  std::once_flag once_;
  std::atomic<std::shared_ptr<PointerSmoother>> record_;
  std::atomic<bool> stop_{false};
  Joiner join_;
};

}  // namespace zuli
