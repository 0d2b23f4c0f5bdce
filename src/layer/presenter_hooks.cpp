#include "layer/presenter_hooks.hpp"

#include "core/core.hpp"
#include "layer/ink_messages.hpp"
#include "layer/layer_desk.hpp"
#include "layer/layer_placement.hpp"
#include "layer/presenter_note.hpp"
#include "message_sink/message_sink.hpp"
#include "platform/platform.hpp"
#include "presenter/presenter_state.hpp"
#include "protocol/message.hpp"
#include "shell/shell.hpp"
#include "slide_picture/slide_picture.hpp"
#include "util/log.hpp"
#include "window_list/system/system_window_list.hpp"

namespace zuli {
namespace {

void send_slide_screens(MessageSink& sink, ClampedScreens screens) {
  sink.queue_message(protocol::SlideScreens{.count = screens.count, .current = screens.current});
}

class LayerPresenterHooks final : public PresenterHooks {
 public:
  LayerPresenterHooks(std::weak_ptr<Core> core, std::shared_ptr<LayerDesk> desk,
                      std::shared_ptr<const Clock> clock,
                      std::shared_ptr<SlidePictureContext> slide_pictures)
      : core_(std::move(core)),
        desk_(std::move(desk)),
        clock_(std::move(clock)),
        slide_pictures_(std::move(slide_pictures)) {}

  void handle_ink_or_presenter(MessageSink& sink, const protocol::Message& message) override {
    const std::shared_ptr<Core> core = core_.lock();
    if (!core) return;
    if (message.type() == protocol::MessageType::PresenterClear)
      return zuli::clear_presenter_note(*core->presenter, ClearReason::Clear);
    const auto* record = message.get_if<protocol::Presenter>();
    if (record == nullptr) {
      std::lock_guard guard(core->presenter->lock);
      (void)apply_ink_message(core->presenter->value, message, clock_->now());
      return;
    }
    if (record->on && core->platform) core->platform->ink_changed();
    const bool control_on = core->remote_control_on.load() || core->presentation_on.load();
    protocol::PresenterLayer answer;
    {
      std::lock_guard guard(core->presenter->lock);
      PresenterState& s = core->presenter->value;
      const Clock::Mono now = clock_->now();
      s.presenter = *record;
      s.presenter_at = now;
      answer.shown = presenter_shown(s, now, control_on);
      answer.blank = answer.shown && record->blank;
    }
    sink.queue_message(answer);
  }

  void slide_draw(MessageSink& sink, bool on) override {
    const std::shared_ptr<Core> core = core_.lock();
    if (!core) return;
    bool place = false;
    {
      std::lock_guard guard(core->presenter->lock);
      PresenterState& s = core->presenter->value;
      // Switching on needs the pointer on the layer, so the layer is shown.
      const bool refused = on && !s.pointer_on_layer && !s.ink.slide_draw_on;
      if (!refused && on != s.ink.slide_draw_on) {
        s.slide_screen.reset();
        s.screen_moved = false;
        s.slide_screen_slot.reset();
        set_slide_draw(s.ink, on);
      }
      place = s.ink.slide_draw_on && !s.slide_screen;
    }
    if (place) {
      const std::optional<LayerPlacement> placement = place_layer_window(*desk_);
      std::lock_guard guard(core->presenter->lock);
      PresenterState& s = core->presenter->value;
      if (s.ink.slide_draw_on && !s.slide_screen) {
        if (placement) {
          s.slide_screen = placement->screen;
          s.slide_screen_slot = placement->slot;
        }
        s.screen_moved = false;
      }
    }
    std::optional<ClampedScreens> screens;
    bool drawing = false;
    {
      std::lock_guard guard(core->presenter->lock);
      const PresenterState& s = core->presenter->value;
      drawing = s.ink.slide_draw_on;
      if (drawing && s.slide_screen && s.slide_screen_slot)
        screens = clamp_screens(*s.slide_screen_slot);
    }
    if (screens) send_slide_screens(sink, *screens);
    desk_->set_screen_viewing(drawing);
  }

  void slide_screen_next(MessageSink& sink) override {
    const std::shared_ptr<Core> core = core_.lock();
    if (!core) return;
    std::optional<ScreenRect> current;
    {
      std::lock_guard guard(core->presenter->lock);
      if (drawing_on_slide_screen(core->presenter->value))
        current = core->presenter->value.slide_screen->rect;
    }
    if (!current)
      return log::info(log::kCommandsTarget, "event=slide_screen_next outcome=not_drawing");
    const std::optional<LayerPlacement> next = next_layer_display(*desk_, current);
    if (!next) return log::info(log::kCommandsTarget, "event=slide_screen_next outcome=no_display");
    const ClampedScreens screens = clamp_screens(next->slot);
    {
      std::unique_lock guard(core->presenter->lock);
      PresenterState& s = core->presenter->value;
      if (!drawing_on_slide_screen(s))
        return log::info(log::kCommandsTarget, "event=slide_screen_next outcome=not_drawing");
      if (next->screen.rect == s.slide_screen->rect) {
        s.slide_screen_slot = next->slot;
        log::info(log::kCommandsTarget, "event=slide_screen_next outcome=same count={} current={}",
                  screens.count, screens.current);
      } else {
        guard.unlock();
        zuli::clear_presenter_note(*core->presenter, ClearReason::Display);
        guard.lock();
        s.slide_screen = next->screen;
        s.screen_moved = true;
        s.show_seen = false;
        s.slide_screen_slot = next->slot;
        log::info(log::kCommandsTarget, "event=slide_screen_next count={} current={}",
                  screens.count, screens.current);
      }
    }
    send_slide_screens(sink, screens);
  }

  void slide_show_stopped(MessageSink& sink) override {
    const std::shared_ptr<Core> core = core_.lock();
    if (!core) return;
    auto moved = [](const PresenterState& s) {
      return s.screen_moved && drawing_on_slide_screen(s);
    };
    {
      std::lock_guard guard(core->presenter->lock);
      if (!moved(core->presenter->value)) return;
    }
    const std::optional<LayerPlacement> placement = place_layer_window(*desk_);
    if (!placement) return;
    {
      std::unique_lock guard(core->presenter->lock);
      PresenterState& s = core->presenter->value;
      if (!moved(s)) return;
      if (placement->screen.rect != s.slide_screen->rect) {
        guard.unlock();
        zuli::clear_presenter_note(*core->presenter, ClearReason::Display);
        guard.lock();
      }
      s.slide_screen = placement->screen;
      s.screen_moved = false;
      s.slide_screen_slot = placement->slot;
    }
    const ClampedScreens screens = clamp_screens(placement->slot);
    log::info(log::kCommandsTarget, "event=slide_screen_reset reason={} count={} current={}",
              "show_stop", screens.count, screens.current);
    send_slide_screens(sink, screens);
  }

  void clear_presenter_note(std::string_view reason) override {
    const std::shared_ptr<Core> core = core_.lock();
    if (!core) return;
    zuli::clear_presenter_note(*core->presenter,
                               clear_reason_from_word(reason).value_or(ClearReason::Clear));
  }

  bool start_slide_picture(std::shared_ptr<MessageSink> sink, std::uint32_t seq) override {
    if (!slide_pictures_) return false;
    zuli::start_slide_picture(slide_pictures_, std::move(sink), seq);
    return true;
  }

  void sign_out_reset() override {
    const std::shared_ptr<Core> core = core_.lock();
    if (!core) return;
    std::lock_guard guard(core->presenter->lock);
    PresenterState& s = core->presenter->value;
    s.presenter_at.reset();
    set_slide_draw(s.ink, false);
    set_draw_mode(s.ink, 1.0, false);
    s.screen_moved = false;
  }

 private:
  std::weak_ptr<Core> core_;  // Core holds the hooks' registry: no cycle
  std::shared_ptr<LayerDesk> desk_;
  std::shared_ptr<const Clock> clock_;
  std::shared_ptr<SlidePictureContext> slide_pictures_;
};

}  // namespace

std::shared_ptr<PresenterHooks> make_presenter_hooks(
    std::weak_ptr<Core> core, std::shared_ptr<LayerDesk> desk, std::shared_ptr<const Clock> clock,
    std::shared_ptr<SlidePictureContext> slide_pictures) {
  return std::make_shared<LayerPresenterHooks>(std::move(core), std::move(desk), std::move(clock),
                                               std::move(slide_pictures));
}

std::shared_ptr<PresenterHooks> make_presenter_hooks(Shell& shell, PresenterHooksOptions options) {
  auto core = shell.state<Core>();
  if (!core) return nullptr;
  if (!options.desk) options.desk = make_shell_layer_desk(shell, make_system_window_list());
  return make_presenter_hooks(std::move(core), std::move(options.desk), std::move(options.clock),
                              std::move(options.slide_pictures));
}

}  // namespace zuli
