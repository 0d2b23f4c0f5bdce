// AwayUi: how the remote-access logic shows and hides what the user sees of
// an open view (the badge window and the tray's viewing item). It may be
// called from any thread, under AwayAccess::outer_lock: a host only logs and
// hands its work to the UI thread. Each Core holds one host, installed by
// set-up; until then a stand-by host only logs.
#pragma once

#include <memory>
#include <string_view>

namespace zuli {

struct Core;

class AwayUi {
 public:
  virtual ~AwayUi() = default;
  virtual void show_away_badge(std::string_view view_id, std::string_view phone_name) = 0;
  virtual void hide_away_badge() = 0;
};

// Installs the core's host once. A second host is dropped with the warning
// "event=away_ui outcome=already_set"; false then.
bool install_away_ui(Core& core, std::shared_ptr<AwayUi> host);

// The core's host, or the stand-by host while none is installed. Callers
// ask every time they need it and keep nothing.
std::shared_ptr<AwayUi> away_ui(const Core& core);

// The stand-by host: logs "event=away_badge shown=true" / "shown=false".
std::shared_ptr<AwayUi> standby_away_ui();

}  // namespace zuli
