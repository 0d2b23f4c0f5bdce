/*
 * Runs the exit-hook list and builds Core. The constructor allocates the records that are held by
 * value and binds Core's reference fields to their parts. make_core then adds the relay address, a
 * fresh diagnostics store and the caller's services.
 */
#include "core/core.hpp"

#include "core/pending_pairing.hpp"
#include "diagnostics/diagnostics.hpp"
#include "input_clock/input_clock.hpp"
#include "pointer_smooth/pointer_smoothing.hpp"
#include "presenter/presenter_state.hpp"
#include "remote_access/access/approval_code.hpp"
#include "remote_access/access/away_access.hpp"
#include "remote_control/remote_control.hpp"
#include "util/task_set.hpp"
#include "utterance/current_utterance.hpp"
#include "word_use/word_use.hpp"

namespace zuli {

void ExitHooks::add(ExitHook hook) {
  std::lock_guard guard(lock_);
  hooks_.push_back(std::move(hook));
}

bool ExitHooks::run(Core& core) const {
  std::vector<ExitHook> hooks;
  {
    std::lock_guard guard(lock_);
    // Copies the list under the lock and runs the copy without it. A hook can therefore call add
    // without deadlocking, and a hook added during a run waits for the next run.
    hooks = hooks_;
  }
  bool flush = false;
  // There is no early exit, so every hook runs even after an earlier one has asked for the flush.
  for (const auto& hook : hooks)
    if (hook(core)) flush = true;
  return flush;
}

struct Core::Records {
  Guarded<ApprovalCode> approval_code;
  AwayAccess away_access;
  Guarded<CurrentUtterance> utterance;
};

// records_ is built first because approval_code, away_access_state and utterance bind to its
// parts; this works only while records_ stays declared before them.
Core::Core()
    : records_(std::make_unique<Records>()),
      input_clock(input_clock_state()),
      word_use_store(std::make_shared<WordUseStore>()),
      approval_code(records_->approval_code),
      pairing(std::make_unique<PairingSlot>()),
      away_access_state(records_->away_access),
      utterance(records_->utterance),
      remote_control_state(std::make_shared<RemoteControlState>()),
      presenter(std::make_unique<Guarded<PresenterState>>()),
      shell_tasks(std::make_shared<TaskSet>()) {}
Core::~Core() = default;

std::expected<std::shared_ptr<Core>, std::string> make_core(std::string relay_url,
                                                            CoreServices services) {
  auto core = std::make_shared<Core>();
  core->relay_url = std::move(relay_url);
  core->diag_store = make_diag_store();
  core->platform = std::move(services.platform);
  // If the caller passes no smoothing slot, a new one is built on the process-wide input clock and
  // the system clock, which keeps the field non-null.
  core->pointer_smoothing = services.pointer_smoothing ? std::move(services.pointer_smoothing)
                                                       : std::make_shared<PointerSmoothing>(
                                                             core->input_clock, system_clock());
  core->http = std::move(services.http);
  core->credentials = std::move(services.credentials);
  core->phone_store = std::move(services.phone_store);
  return core;
}

}  // namespace zuli
