#include "layer/layer_desk.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "core/shell_guard.hpp"
#include "shell/shell.hpp"
#include "tray/tray.hpp"
#include "window_list/window_list.hpp"

namespace zuli {
namespace {

constexpr std::string_view kLayer = "layer";
// How long another thread waits for the UI thread to answer a query.
constexpr std::chrono::milliseconds kDeskQueryWait{2000};

class ShellLayerDesk final : public LayerDesk {
 public:
  ShellLayerDesk(Shell& shell, std::shared_ptr<WindowListPort> windows)
      : guard_(shell_guard(shell)), windows_(std::move(windows)) {}

  bool layer_exists() override {
    return ask<bool>([](Shell& s) { return s.window_exists(kLayer); }).value_or(false);
  }
  std::vector<LayerDisplay> monitor_rects() override {
    return ask<std::vector<LayerDisplay>>([](Shell& s) {
             std::vector<LayerDisplay> out;
             if (!s.window_exists(kLayer)) return out;
             auto displays = s.displays();
             if (!displays) return out;
             for (const Display& d : *displays)
               out.push_back({double(d.bounds.position.x), double(d.bounds.position.y),
                              double(d.bounds.size.width), double(d.bounds.size.height),
                              d.scale_factor});
             return out;
           })
        .value_or(std::vector<LayerDisplay>{});
  }
  std::optional<DeskPointer> pointer_position() override {
    return ask<std::optional<DeskPointer>>([](Shell& s) -> std::optional<DeskPointer> {
             auto p = s.pointer_position();
             if (!p) return std::nullopt;
             return DeskPointer{p->x, p->y};
           })
        .value_or(std::nullopt);
  }
  std::vector<ScreenRect> window_rects() override {
    std::vector<ScreenRect> out;
    if (!windows_) return out;
    for (const WindowRect& r : zuli::window_rects(*windows_))
      out.push_back({r.x, r.y, r.width, r.height});
    return out;
  }
  void show_layer() override {
    act([](Shell& s) { (void)s.show_window(kLayer); });
  }
  void hide_layer() override {
    act([](Shell& s) { (void)s.hide_window(kLayer); });
  }
  void set_layer_position(std::int32_t x, std::int32_t y) override {
    act([x, y](Shell& s) { (void)s.set_window_position(kLayer, PhysicalPosition{x, y}); });
  }
  void set_layer_size(std::uint32_t width, std::uint32_t height) override {
    act([width, height](Shell& s) {
      (void)s.set_window_size(kLayer, PhysicalSize{width, height});
    });
  }
  void emit(std::string_view event, const json::Value& payload) override {
    guard_->with([&](Shell& s) { (void)s.emit_to(kLayer, event, payload); });
  }
  bool ink_busy() override { return ink_pending_->load(); }
  // The shell builds the page's script on this thread and queues it for the UI
  // thread; a marker queued behind it tells when the UI thread has handed it
  // to the page. At ink limits one event is megabytes of script, so a second
  // one is not queued behind it.
  void emit_ink(const json::Value& payload) override {
    guard_->with([&](Shell& s) {
      if (!s.emit_to(kLayer, "layer-ink", payload) || guard_->on_ui_thread()) return;
      ink_pending_->store(true);
      s.post_to_main([pending = ink_pending_] { pending->store(false); });
    });
  }
  void set_screen_viewing(bool shown) override {
    act([shown](Shell& s) { zuli::set_screen_viewing(s, shown); });
  }
  // The desk's guard is the shell's: closing it is the exit's closing.
  void close() override { guard_->close(); }

 private:
  // From the UI thread at once; from another, posted to it in order.
  void act(std::function<void(Shell&)> work) { guard_->act(std::move(work)); }

  template <typename T, typename F>
  std::optional<T> ask(F query) {
    return guard_->ask<T>(std::function<T(Shell&)>(std::move(query)), kDeskQueryWait);
  }

  std::shared_ptr<ShellGuard> guard_;
  std::shared_ptr<WindowListPort> windows_;
  std::shared_ptr<std::atomic<bool>> ink_pending_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

std::shared_ptr<LayerDesk> make_shell_layer_desk(Shell& shell,
                                                 std::shared_ptr<WindowListPort> windows) {
  return std::make_shared<ShellLayerDesk>(shell, std::move(windows));
}

}  // namespace zuli
