// FakePlatform: a Platform whose answers a test sets, recording what it was asked.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace zuli {

// The public fields set the answers each override gives. The counters and vectors record the
// calls.
class FakePlatform : public Platform {
 public:
  // Answers.
  FocusTarget target;
  WindowHandle window = 0;
  std::optional<std::vector<std::int32_t>> element;
  std::optional<std::string> app_id;
  std::optional<std::string> title;
  std::optional<bool> enter_state;
  std::optional<bool> clickable;
  TypeOutcome type_outcome = TypeOutcome::typed;
  bool input_refused = false;

  // What was asked.
  int app_id_calls = 0;
  int title_calls = 0;
  struct Typing {
    std::uint32_t process_id = 0;
    std::uint64_t erase = 0;
    std::string text;
  };
  std::vector<Typing> typings;
  std::vector<InputAction> inputs;

  bool accessibility_granted() override { return true; }
  void request_accessibility() override {}
  FocusTarget focused_target() override { return target; }
  WindowHandle foreground_window() override { return window; }
  std::optional<std::vector<std::int32_t>> focused_element() override { return element; }
  std::optional<std::string> foreground_app_id() override {
    ++app_id_calls;
    return app_id;
  }
  std::optional<std::string> foreground_window_title() override {
    ++title_calls;
    return title;
  }
  std::optional<bool> enter_target_state() override { return enter_state; }
  std::optional<bool> pointer_target_clickable() override { return clickable; }
  // The plain and reported forms all end in retype_into with erase 0, so every typing lands in
  // `typings`.
  TypeOutcome type_into(const FocusTarget& t, std::string_view text) override {
    return retype_into(t, 0, text);
  }
  TypeOutcome retype_into(const FocusTarget& t, std::uint64_t erase,
                          std::string_view text) override {
    // lock_ guards only `typings` and `inputs`; the other fields are read and written unguarded.
    std::lock_guard lock(lock_);
    typings.push_back({t.process_id, erase, std::string(text)});
    return type_outcome;
  }
  TypeReport type_into_reported(const FocusTarget& t, std::string_view text) override {
    return retype_into_reported(t, 0, text);
  }
  // ok only when type_outcome is typed. The reason word is set only on failure, and target_app
  // only when the target names an app.
  TypeReport retype_into_reported(const FocusTarget& t, std::uint64_t erase,
                                  std::string_view text) override {
    TypeReport report;
    report.outcome = retype_into(t, erase, text);
    report.ok = report.outcome == TypeOutcome::typed;
    if (!t.app.empty()) report.target_app = t.app;
    if (!report.ok) report.reason = std::string(outcome_word(report.outcome));
    return report;
  }
  // Records the action, then returns input_refused as it stands.
  bool send_input(const InputAction& action) override {
    std::lock_guard lock(lock_);
    inputs.push_back(action);
    return input_refused;
  }
  bool handles_slide_keys() override { return false; }
  std::uint8_t handle_slide_key(std::uint8_t, Clock::Mono) override { return 0; }
  void ink_changed() override {}

 private:
  std::mutex lock_;
};

}  // namespace zuli
