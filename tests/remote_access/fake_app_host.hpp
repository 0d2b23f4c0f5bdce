// An AppHost whose answers a test sets: remote access, the lock, the one open
// view, the displays and their work areas.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "remote_access/app_host/app_host.hpp"

namespace zuli::test_support {

// Every override and setter takes lock_, so a test thread can change the answers while the code
// under test reads them from another thread. By default remote access is active, the desktop is
// unlocked, screen permission is granted, touches succeed, no view is open and there is no cursor.
// There is one 1000×1000 display whose work area is 1000×960.
class FakeAppHost final : public AppHost {
 public:
  bool remote_access_active() const override {
    std::lock_guard guard(lock_);
    return active_;
  }
  // Every call counts, including calls that answer nullopt because the id differs or no view is
  // open, so key_copies() reports how often a view with its key was requested. A match answers the
  // whole stored view.
  std::optional<OpenViewCopy> open_view_copy(std::string_view view_id) const override {
    std::lock_guard guard(lock_);
    ++key_copies_;
    if (!view_ || view_->view_id != view_id) return std::nullopt;
    return view_;
  }
  bool view_open(std::string_view view_id) const override {
    std::lock_guard guard(lock_);
    return view_ && view_->view_id == view_id;
  }
  // The time is recorded before any check, so touches() also lists touches that answered false.
  // The answer is true only for the open view's id, and only while set_touch_ok has not turned
  // touches off.
  bool touch_open_view(std::string_view view_id, Clock::Mono at) const override {
    std::lock_guard guard(lock_);
    touches_.push_back(at);
    return view_ && view_->view_id == view_id && touch_ok_;
  }
  bool desktop_locked() const override {
    std::lock_guard guard(lock_);
    return locked_;
  }
  // Answers the flag set by set_screen_permission.
  bool answers_true() const override {
    std::lock_guard guard(lock_);
    return screen_permission_;
  }
  std::optional<DesktopPoint> cursor_position() const override {
    std::lock_guard guard(lock_);
    return cursor_;
  }
  std::vector<DisplayRect> current_display_rects() const override {
    std::lock_guard guard(lock_);
    return rects_;
  }
  std::vector<DisplayRect> all_display_rects() const override {
    std::lock_guard guard(lock_);
    return areas_;
  }

  // Only one view is held, so opening another replaces the first, and view_open for the earlier id
  // turns false. The phone id and name are fixed, and opened_at is value-initialized.
  void open_view(std::string view_id, std::array<std::uint8_t, 32> key = {}) {
    std::lock_guard guard(lock_);
    view_ = OpenViewCopy{.view_id = std::move(view_id),
                         .phone_id = "phone-a",
                         .phone_name = "Pixel",
                         .view_key = SecretKey(std::span<const std::uint8_t, 32>(key)),
                         .opened_at = {}};
  }
  void set_cursor(std::optional<DesktopPoint> point) {
    std::lock_guard guard(lock_);
    cursor_ = point;
  }
  // How often the view with its key was asked for.
  int key_copies() const {
    std::lock_guard guard(lock_);
    return key_copies_;
  }
  void close_view() {
    std::lock_guard guard(lock_);
    view_.reset();
  }
  void set_active(bool on) {
    std::lock_guard guard(lock_);
    active_ = on;
  }
  void set_locked(bool on) {
    std::lock_guard guard(lock_);
    locked_ = on;
  }
  void set_screen_permission(bool on) {
    std::lock_guard guard(lock_);
    screen_permission_ = on;
  }
  void set_touch_ok(bool on) {
    std::lock_guard guard(lock_);
    touch_ok_ = on;
  }
  // The work areas default to empty, unlike the member's initial value, so a call with one
  // argument also clears the work areas.
  void set_displays(std::vector<DisplayRect> rects, std::vector<DisplayRect> areas = {}) {
    std::lock_guard guard(lock_);
    rects_ = std::move(rects);
    areas_ = std::move(areas);
  }
  std::vector<Clock::Mono> touches() const {
    std::lock_guard guard(lock_);
    return touches_;
  }

 private:
  // Mutable so the const overrides can lock it. key_copies_ and touches_ are mutable because const
  // queries record into them.
  mutable std::mutex lock_;
  bool active_ = true;
  bool locked_ = false;
  bool screen_permission_ = true;
  bool touch_ok_ = true;
  std::optional<OpenViewCopy> view_;
  std::optional<DesktopPoint> cursor_;
  mutable int key_copies_ = 0;
  std::vector<DisplayRect> rects_{{0, 0, 1000, 1000}};
  std::vector<DisplayRect> areas_{{0, 0, 1000, 960}};
  mutable std::vector<Clock::Mono> touches_;
};

}  // namespace zuli::test_support
