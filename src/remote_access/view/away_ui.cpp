/*
 * Keeps each Core's single AwayUi host: install_away_ui sets it once with an atomic
 * compare-exchange, and away_ui returns it or, while none is set, a shared stand-by host that only
 * logs badge changes.
 */
#include "remote_access/view/away_ui.hpp"

#include <atomic>

#include "core/core.hpp"
#include "util/log.hpp"

namespace zuli {
namespace {

class StandbyAwayUi final : public AwayUi {
 public:
  void show_away_badge(std::string_view, std::string_view) override {
    log::info(log::kAwayTarget, "event=away_badge shown=true");
  }
  void hide_away_badge() override { log::info(log::kAwayTarget, "event=away_badge shown=false"); }
};

}  // namespace

bool install_away_ui(Core& core, std::shared_ptr<AwayUi> host) {
  std::shared_ptr<AwayUi> none;
  // This succeeds only while the slot is still empty, so of two racing installs the later one is
  // refused.
  if (core.away_ui_host.compare_exchange_strong(none, std::move(host))) return true;
  log::warn(log::kAwayTarget, "event=away_ui outcome=already_set");
  return false;
}

std::shared_ptr<AwayUi> away_ui(const Core& core) {
  if (auto host = core.away_ui_host.load()) return host;
  return standby_away_ui();
}

std::shared_ptr<AwayUi> standby_away_ui() {
  static const std::shared_ptr<AwayUi> standby = std::make_shared<StandbyAwayUi>();
  return standby;
}

}  // namespace zuli
