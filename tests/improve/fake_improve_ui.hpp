// The tray item and window of the improvement opt-in, as plain fields.
#pragma once

#include "improve/improve.hpp"

#include <optional>

namespace zuli {

// Records in public fields what the improve code asks of the tray item and window; tests set
// checked_readable and window_exists to make the check state unreadable or the window absent.
class FakeUi final : public ImproveUi {
 public:
  void set_item(bool e, bool c) override {
    enabled = e;
    checked = c;
    // Only set_item counts here, not set_item_checked, so tests can tell when the whole item state
    // was replaced.
    ++item_changes;
  }
  void set_item_checked(bool c) override { checked = c; }
  std::optional<bool> item_checked() override {
    return checked_readable ? std::optional(checked) : std::nullopt;
  }
  bool show_window() override {
    if (window_exists) window_shown = true;
    return window_exists;
  }
  void hide_window() override { window_shown = false; }

  bool enabled = false;
  bool checked = false;
  int item_changes = 0;
  bool checked_readable = true;
  bool window_exists = true;
  bool window_shown = false;
};

}  // namespace zuli
