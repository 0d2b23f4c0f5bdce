// The remote input worker. While a phone has a remote view open it sends
// taps, drags, points, scrolls, keys, texts and window actions; the core loop
// stamps each with the instant it arrived and queues it here. The thread
// "away-input" takes them one at a time in arrival order, checks age, view,
// lock, display and point, carries them out through the Platform or the
// WindowMover, answers keys and texts with away_result and window actions
// with window_done, and counts every outcome in the away-input summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "protocol/message.hpp"
#include "remote_access/app_host/app_host.hpp"
#include "remote_access/input_summary/away_input_summary.hpp"
#include "util/clock.hpp"

namespace zuli {

struct Core;
class MessageSink;
class WindowMover;

// One request with the monotonic instant the core loop queued it.
struct AwayInputRequest {
  protocol::Message message;
  Clock::Mono received{};
};

namespace detail {
struct AwayInputChannel;
}

// Requests that wait for the worker; a further one is refused.
inline constexpr std::size_t kAwayInputQueueMax = 64;

// The sending end of the worker's queue. Copies share it; the queue closes
// when the last copy is gone.
class AwayInputSender {
 public:
  AwayInputSender() = default;
  explicit AwayInputSender(std::shared_ptr<detail::AwayInputChannel> channel);
  // False when the request is dropped: no worker reads the queue any more, or
  // kAwayInputQueueMax requests wait. A text longer than kAwayTextMaxChars is
  // kept cut to one scalar value more than that.
  bool send(AwayInputRequest request) const;

 private:
  std::shared_ptr<detail::AwayInputChannel> channel_;
};

// The receiving end: one reader. Dropping it makes every send fail.
class AwayInputReceiver {
 public:
  explicit AwayInputReceiver(std::shared_ptr<detail::AwayInputChannel> channel);
  AwayInputReceiver(AwayInputReceiver&&) noexcept = default;
  AwayInputReceiver& operator=(AwayInputReceiver&&) = delete;
  ~AwayInputReceiver();
  // Blocks for the next request; none once every sender is gone and the
  // queue is empty.
  std::optional<AwayInputRequest> recv();

 private:
  std::shared_ptr<detail::AwayInputChannel> channel_;
};

struct AwayInputQueue {
  AwayInputSender sender;
  AwayInputReceiver receiver;
};
AwayInputQueue make_away_input_queue();

// What the worker works with. `core` gives the platform, the input instants,
// the utterance record, the key limiter and pointer smoothing; the worker
// holds it only while it handles a request, and drops requests once it is gone.
struct AwayInputEnv {
  std::weak_ptr<Core> core;
  std::shared_ptr<AppHost> host;
  std::shared_ptr<MessageSink> sink;
  std::shared_ptr<WindowMover> mover;
  // Ages, waits and the pauses inside taps and drags.
  std::shared_ptr<const Clock> clock = system_clock();
  // Where every outcome is counted; its clock is the one `clock` reads.
  AwayInputSummary* summary = &away_input_summary();
};

// Pointer requests this old or older are dropped; key, text and window
// requests are refused.
inline constexpr std::chrono::milliseconds kPointerRequestAge{1000};
inline constexpr std::chrono::milliseconds kKeyRequestAge{2500};
inline constexpr std::size_t kAwayTextMaxChars = 200;
inline constexpr std::uint32_t kAwayKeyMaxRepeat = 64;
inline constexpr std::chrono::milliseconds kScrollCarryTime{300};

// A pixel of the desktop.
struct DesktopPixel {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const DesktopPixel&) const = default;
};

// The pixel at (x, y), fractions 0..1 of display `display`; x = 1 gives the
// last column. None for a display beyond the list, a rectangle smaller than a
// pixel or not finite, or a fraction outside 0..1.
std::optional<DesktopPixel> map_point_to_display(const std::vector<DisplayRect>& rects,
                                                 std::uint32_t display, double x, double y);

// A failed view check: the outcome word and whether it was "locked".
struct ViewRefusal {
  std::string_view outcome;
  bool locked = false;
};
// Remote access active, desktop not locked, the view open and touched at
// `received`.
std::expected<void, ViewRefusal> check_view_for_input(const AppHost& host, std::string_view view_id,
                                                      Clock::Mono received);

// The worker's state that lives from one request to the next (the scroll
// carry and the saved window frames). One per worker thread.
class AwayInputWorker {
 public:
  explicit AwayInputWorker(AwayInputEnv env);
  ~AwayInputWorker();
  AwayInputWorker(const AwayInputWorker&) = delete;
  AwayInputWorker& operator=(const AwayInputWorker&) = delete;

  // Handles one request, counts it and lowers the pending count.
  void handle(const AwayInputRequest& request);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The body of "away-input": handles requests until every sender is gone.
void away_input_worker(AwayInputReceiver queue, AwayInputEnv env);

// Starts "away-input" over the receiving end; on failure logs the warning
// "event=away_input_thread outcome=failed" and lets the receiving end go.
bool start_away_input_thread(AwayInputReceiver queue, AwayInputEnv env);

}  // namespace zuli
