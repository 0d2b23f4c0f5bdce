// Core: the one shared state object of the program. Built once at start-up,
// held by shared_ptr as the shell's managed state for the whole run. Core has no
// lock of its own: each field is immutable, carries its own lock, or is atomic.
// Fields are grouped by the subsystem that owns them; each subsystem adds its own.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace zuli {

struct DiagStore;

struct Core {
  // Set at construction, never replaced.
  std::string relay_url;  // relay base address without trailing "/"
  std::shared_ptr<DiagStore> diag_store;

  // Atomic flags, all false at start.
  std::atomic<bool> remote_control_on{false};
  std::atomic<bool> presentation_on{false};
  std::atomic<bool> relay_paused{false};
  std::atomic<bool> accessibility_missing{false};
  std::atomic<bool> accessibility_asked{false};
  std::atomic<bool> remote_access_offered{false};
  std::atomic<bool> signed_out{false};
};

}  // namespace zuli
