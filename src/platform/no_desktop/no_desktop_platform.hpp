// The Platform of a system on which the program has no way into the desktop
// yet: it never has the accessibility permission, so the tray asks for it and
// every typing answers "untrusted"; no key or pointer action is carried out.
// Nothing is in front as far as it can tell.
#pragma once

#include "platform/platform.hpp"

namespace zuli {

class NoDesktopPlatform final : public Platform {
 public:
  bool accessibility_granted() override { return false; }
  // Says once why nothing is typed; there is no permission to ask for.
  void request_accessibility() override;
  FocusTarget focused_target() override { return {}; }
  WindowHandle foreground_window() override { return 0; }
  std::optional<std::vector<std::int32_t>> focused_element() override { return std::nullopt; }
  std::optional<std::string> foreground_app_id() override { return std::nullopt; }
  std::optional<std::string> foreground_window_title() override { return std::nullopt; }
  std::optional<bool> enter_target_state() override { return std::nullopt; }
  std::optional<bool> pointer_target_clickable() override { return std::nullopt; }
  TypeOutcome type_into(const FocusTarget&, std::string_view) override {
    return TypeOutcome::untrusted;
  }
  TypeOutcome retype_into(const FocusTarget&, std::uint64_t, std::string_view) override {
    return TypeOutcome::untrusted;
  }
  TypeReport type_into_reported(const FocusTarget& target, std::string_view text) override;
  TypeReport retype_into_reported(const FocusTarget& target, std::uint64_t erase,
                                  std::string_view text) override;
  bool send_input(const InputAction&) override { return true; }  // not carried out
  bool handles_slide_keys() override { return false; }
  std::uint8_t handle_slide_key(std::uint8_t, Clock::Mono) override { return 0; }
  void ink_changed() override {}
};

}  // namespace zuli
