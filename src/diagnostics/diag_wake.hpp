// The writer's wake-up queue as DiagStore holds it. Internal to the
// diagnostics module.
#pragma once

#include "diagnostics/diag_store.hpp"
#include "util/channel.hpp"

#include <memory>

namespace zuli {

struct DiagWaker {
  Sender<DiagWake> sender;
};

// The writer thread's body: per wake-up, gather for 300 ms, drain the queue,
// save once. Ends when the queue is closed.
void diagnostics_writer(Receiver<DiagWake> wakes, std::shared_ptr<LockedDiagState> state);

}  // namespace zuli
