// The pairing records that Core holds: the session last started with the
// queue that carries the user's decision to its listener, and the lock that
// lets pairing sessions start one at a time. Kept light so that core.hpp can
// include it.
#pragma once

#include "core/guarded.hpp"
#include "util/async_lock.hpp"
#include "util/channel.hpp"
#include "util/runtime.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace zuli {

// The user's answer to a phone's pair request.
struct PairingDecision {
  bool allow = false;
  std::optional<std::string> name;  // the name given to this computer, only with allow
};

// The pairing session last started.
struct PendingPairing {
  std::string qr;                                 // the QR text answered to the window
  double expires_at = 0;                          // the session's end, Unix seconds
  std::chrono::steady_clock::time_point created;  // when this record was made
  TaskHandle listener;                            // the session's listener task
  Sender<PairingDecision> decisions;              // read by the listener
  // Set by the listener when the session's first event arrives.
  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
};

// What Core keeps of pairing (Core::pairing).
struct PairingSlot {
  Guarded<std::optional<PendingPairing>> decision;  // the session last started
  AsyncLock lock;                                   // held by each start_pairing for its whole run
};

}  // namespace zuli
