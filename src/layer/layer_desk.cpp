#include "layer/layer_desk.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "shell/shell.hpp"
#include "tray/tray.hpp"
#include "window_list/window_list.hpp"

namespace zuli {
namespace {

constexpr std::string_view kLayer = "layer";
// How long another thread waits for the UI thread to answer a query.
constexpr std::chrono::milliseconds kDeskQueryWait{2000};

// A one-shot answer from the UI thread, shared with the posted work so that a
// caller that stopped waiting leaves nothing dangling.
template <typename T>
struct Answer {
  std::mutex lock;
  std::condition_variable ready;
  std::optional<T> value;
  bool given = false;
};

class ShellLayerDesk final : public LayerDesk {
 public:
  ShellLayerDesk(Shell& shell, std::shared_ptr<WindowListPort> windows)
      : shell_(shell),
        windows_(std::move(windows)),
        ui_thread_(std::this_thread::get_id()),
        life_(std::make_shared<Life>()) {}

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
    std::lock_guard guard(life_->lock);
    if (life_->open) (void)shell_.emit_to(kLayer, event, payload);
  }
  bool ink_busy() override { return ink_pending_->load(); }
  // The shell builds the page's script on this thread and queues it for the UI
  // thread; a marker queued behind it tells when the UI thread has handed it
  // to the page. At ink limits one event is megabytes of script, so a second
  // one is not queued behind it.
  void emit_ink(const json::Value& payload) override {
    std::lock_guard guard(life_->lock);
    if (!life_->open || !shell_.emit_to(kLayer, "layer-ink", payload) || on_ui_thread()) return;
    ink_pending_->store(true);
    shell_.post_to_main([pending = ink_pending_] { pending->store(false); });
  }
  void set_screen_viewing(bool shown) override {
    act([shown](Shell& s) { zuli::set_screen_viewing(s, shown); });
  }
  void close() override {
    std::lock_guard guard(life_->lock);
    life_->open = false;
  }

 private:
  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

  // Whether the shell is still there; held while a call reaches it.
  struct Life {
    std::mutex lock;
    bool open = true;
  };

  void act(std::function<void(Shell&)> work) {
    std::lock_guard guard(life_->lock);
    if (!life_->open) return;
    if (on_ui_thread()) return work(shell_);
    shell_.post_to_main([&shell = shell_, life = life_, work = std::move(work)] {
      std::lock_guard guard(life->lock);
      if (life->open) work(shell);
    });
  }

  template <typename T, typename F>
  std::optional<T> ask(F query) {
    auto answer = std::make_shared<Answer<T>>();
    {
      std::lock_guard guard(life_->lock);
      if (!life_->open) return std::nullopt;
      if (on_ui_thread()) return query(shell_);
      shell_.post_to_main([&shell = shell_, life = life_, answer, query] {
        std::optional<T> value;
        {
          std::lock_guard guard(life->lock);
          if (life->open) value = query(shell);
        }
        {
          std::lock_guard guard(answer->lock);
          answer->value = std::move(value);
          answer->given = true;
        }
        answer->ready.notify_all();
      });
    }
    std::unique_lock guard(answer->lock);
    answer->ready.wait_for(guard, kDeskQueryWait, [&] { return answer->given; });
    return std::move(answer->value);
  }

  Shell& shell_;
  std::shared_ptr<WindowListPort> windows_;
  std::thread::id ui_thread_;
  std::shared_ptr<Life> life_;
  std::shared_ptr<std::atomic<bool>> ink_pending_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

std::shared_ptr<LayerDesk> make_shell_layer_desk(Shell& shell,
                                                 std::shared_ptr<WindowListPort> windows) {
  return std::make_shared<ShellLayerDesk>(shell, std::move(windows));
}

}  // namespace zuli
