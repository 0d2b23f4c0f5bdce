/*
 * Implements AppHost on top of the shell, reaching it only through a ShellGuard. Each view call
 * fetches Core again and forwards to the away_access functions. The 600 s idle test runs against
 * this host's clock, while touch_open_view takes its instant from the caller. Display calls read
 * the shell's list through the guard, sort it with sort_in_display_order and convert each display
 * to a DisplayRect: bounds for current_display_rects, work areas for all_display_rects. A closed
 * guard, a missing Core, a missing "layer" window or a failed listing each collapses to false,
 * none or an empty list.
 */
#include "remote_access/app_host/app_host.hpp"

#include "core/core.hpp"
#include "core/shell_guard.hpp"
#include "remote_access/access/away_access.hpp"
#include "shell/shell.hpp"

#include <algorithm>
#include <compare>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace zuli {
namespace {

DisplayRect to_rect(const PhysicalRect& r) {
  // Integer position and size become doubles, with left and top taken from position and width and
  // height from size.
  return {double(r.position.x), double(r.position.y), double(r.size.width), double(r.size.height)};
}

bool starts_at_origin(const Display& d) {
  // Exact comparison is enough here, because these doubles come from integers.
  return to_rect(d.bounds).left == 0.0 && to_rect(d.bounds).top == 0.0;
}

bool display_before(const Display& a, const Display& b) {
  const bool a_origin = starts_at_origin(a);
  const bool b_origin = starts_at_origin(b);
  // When exactly one of the two displays starts at the origin, that one sorts first.
  if (a_origin != b_origin) return a_origin;
  const DisplayRect ra = to_rect(a.bounds);
  const DisplayRect rb = to_rect(b.bounds);
  // strong_order gives the strict ordering that stable_sort needs; for example, displays at
  // (1920,0), (0,0) and (-1280,200) sort as (0,0), (-1280,200), (1920,0).
  if (auto c = std::strong_order(ra.left, rb.left); c != 0) return c < 0;
  return std::strong_order(ra.top, rb.top) < 0;
}

class ShellAppHost final : public AppHost {
 public:
  ShellAppHost(Shell& shell, std::shared_ptr<const Clock> clock)
      : guard_(shell_guard(shell)), clock_(std::move(clock)) {}

  bool remote_access_active() const override {
    auto core = this->core();
    return core != nullptr && zuli::remote_access_active(core->away_access_state);
  }
  std::optional<OpenViewCopy> open_view_copy(std::string_view view_id) const override {
    auto core = this->core();
    if (core == nullptr) return std::nullopt;
    auto view = zuli::open_view_copy(core->away_access_state, view_id, clock_->now());
    if (!view) return std::nullopt;
    // The strings are moved out of the temporary copy and the key is copied; last_activity is
    // dropped.
    return OpenViewCopy{.view_id = std::move(view->view_id),
                        .phone_id = std::move(view->phone_id),
                        .phone_name = std::move(view->phone_name),
                        .view_key = view->view_key,
                        .opened_at = view->opened_at};
  }
  bool view_open(std::string_view view_id) const override {
    auto core = this->core();
    return core != nullptr && zuli::view_open(core->away_access_state, view_id, clock_->now());
  }
  bool touch_open_view(std::string_view view_id, Clock::Mono at) const override {
    auto core = this->core();
    return core != nullptr && zuli::touch_open_view(core->away_access_state, view_id, at);
  }
  // The next three calls give fixed answers and never ask the shell.
  bool desktop_locked() const override { return false; }
  bool answers_true() const override { return true; }
  std::optional<DesktopPoint> cursor_position() const override { return std::nullopt; }

  std::vector<DisplayRect> current_display_rects() const override {
    std::vector<DisplayRect> out;
    for (const auto& d : ordered_displays()) out.push_back(to_rect(d.bounds));
    return out;
  }
  std::vector<DisplayRect> all_display_rects() const override {
    std::vector<DisplayRect> out;
    for (const auto& d : ordered_displays()) out.push_back(to_rect(d.work_area));
    return out;
  }

 private:
  // The shell's displays in display order; empty without the window `layer`
  // or when the shell cannot list them.
  std::vector<Display> ordered_displays() const {
    std::optional<std::vector<Display>> displays = read_displays();
    if (!displays) return {};
    sort_in_display_order(*displays);
    return std::move(*displays);
  }
  std::optional<std::vector<Display>> read_displays() const {
    // A failed ask is flattened by value_or to none, the same result as a shell without the layer
    // window or a display list.
    return guard_->ask<std::optional<std::vector<Display>>>(read_displays_here, kDisplayListWait)
        .value_or(std::nullopt);
  }
  // The program's Core; none once the shell's guard closed at exit.
  std::shared_ptr<Core> core() const {
    // Core is fetched again on each call, so no Core pointer is kept between calls.
    return guard_->with([](Shell& shell) { return shell.state<Core>(); }).value_or(nullptr);
  }
  static std::optional<std::vector<Display>> read_displays_here(Shell& shell) {
    if (!shell.window_exists("layer")) return std::nullopt;
    auto displays = shell.displays();
    if (!displays) return std::nullopt;
    return std::move(*displays);
  }

  std::shared_ptr<ShellGuard> guard_;
  std::shared_ptr<const Clock> clock_;
};

}  // namespace

void sort_in_display_order(std::vector<Display>& displays) {
  // stable_sort keeps displays with equal keys in the order the shell listed them.
  std::stable_sort(displays.begin(), displays.end(), display_before);
}

std::shared_ptr<AppHost> make_app_host(Shell& shell, std::shared_ptr<const Clock> clock) {
  return std::make_shared<ShellAppHost>(shell, std::move(clock));
}

}  // namespace zuli
