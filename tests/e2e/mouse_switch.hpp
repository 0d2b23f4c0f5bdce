// The tray's mouse-control switch as the end-to-end tests need it.
#pragma once

#include <memory>
#include <utility>

#include "commands/core_hooks.hpp"
#include "core/core.hpp"
#include "pointer_smooth/pointer_smoothing.hpp"

namespace zuli::test_support {

// Stands in for the tray's mouse-control switch, which the phone flips with
// set_remote: on sets the flag; off clears it and resets the remote pointer.
class MouseSwitch final : public NoTrayHooks {
 public:
  explicit MouseSwitch(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  void remote_control_from_phone(bool allowed) override {
    core_->remote_control_on.store(allowed);
    if (!allowed && !core_->presentation_on.load())
      core_->pointer_smoothing->reset_remote_pointer();
  }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace zuli::test_support
