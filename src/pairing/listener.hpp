// The pairing listener: one task per session with two halves side by side.
// The socket half holds the wait socket, passes the relay's pair_request and
// pair_result on as PairEvents and sends the user's decisions as `decide`;
// the event half acts on the PairEvents in order.
#pragma once

#include "pairing/pairing.hpp"
#include "util/channel.hpp"
#include "util/runtime.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace zuli::detail {

struct ListenerArgs {
  std::shared_ptr<Core> core;
  PairingServices services;
  std::string wait_address;
  Receiver<PairingDecision> decisions;
  Sender<PairEvent> events_tx;
  Receiver<PairEvent> events_rx;
  std::shared_ptr<std::atomic<bool>> closed;
  std::uint64_t generation = 0;
};

Task<void> pairing_listener(ListenerArgs args);
TaskHandle spawn_pairing_listener(Runtime& runtime, ListenerArgs args);

}  // namespace zuli::detail
