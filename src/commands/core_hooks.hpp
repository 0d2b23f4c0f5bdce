// What the core loop, the phone-message dispatcher and sign-out ask of the
// presenter overlay, remote access and the tray. Each is an interface that its
// own module implements; the program registers the implementations as one
// CoreHooks in the shell's managed state. Where none is registered the
// defaults below stand in: they behave as a desktop on which that feature is
// missing (no overlay, remote access never available, no tray).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/message.hpp"
#include "util/clock.hpp"

namespace zuli {

class MessageSink;
class Shell;
class ImproveUi;

// The presenter overlay, ink and slide pictures.
class PresenterHooks {
 public:
  virtual ~PresenterHooks() = default;
  // The ink and presenter messages (slide_ink, slide_shape, slide_shape_set,
  // slide_stroke_set, slide_mark_delete, presenter, presenter_note,
  // presenter_clear, draw_mode, ink, ink_shape, ink_undo, draw_pen).
  virtual void handle_ink_or_presenter(MessageSink& sink, const protocol::Message& message) = 0;
  // slide_draw {on}: switches slide drawing, places the overlay, answers
  // slide_screens when the displays are known.
  virtual void slide_draw(MessageSink& sink, bool on) = 0;
  // slide_screen_next, once the phone may press keys: moves slide drawing to
  // the next display and answers slide_screens.
  virtual void slide_screen_next(MessageSink& sink) = 0;
  // After a slide show was stopped: brings slide drawing back to the display
  // it was moved from, answering slide_screens.
  virtual void slide_show_stopped(MessageSink& sink) = 0;
  // Forgets the presenter note and its ink ("clear", "key", "hidden", "display").
  virtual void clear_presenter_note(std::string_view reason) = 0;
  // slide_picture_ask: starts a slide picture, which answers the phone itself.
  // False when the slide-picture service does not exist.
  virtual bool start_slide_picture(std::shared_ptr<MessageSink> sink, std::uint32_t seq) = 0;
  // Sign-out: no presenter message counts as received any more, slide drawing
  // and draw mode go off (scale 1), the moved slide area is forgotten.
  virtual void sign_out_reset() = 0;
};

// Remote access: the remote view, its pictures and input, approved phones.
class AwayHooks {
 public:
  virtual ~AwayHooks() = default;
  // The flags last published as away_state.
  virtual protocol::AwayState away_state_flags() = 0;
  // Whether remote access is in force (the switch is on and took effect).
  virtual bool in_force() = 0;
  // The relay link is gone: a new generation, not ready, an open view ended
  // ("desktop_offline") without telling the phone.
  virtual void link_lost() = 0;
  // features from the relay: remote access switched off and ready.
  virtual void switch_off_and_ready() = 0;
  // Re-applies the keep-awake request after a change of the flags.
  virtual void refresh_keep_awake(MessageSink* sink) = 0;
  // away_open: opens a view on a blocking worker, which answers away_opened.
  virtual void open_view(std::shared_ptr<MessageSink> sink, const protocol::AwayOpen& request) = 0;
  // away_close: ends the open view when its id matches (away_closed, remote_state).
  virtual void close_view(MessageSink& sink, std::string_view view_id) = 0;
  // away_picture_ask: false when the picture mailbox does not exist.
  virtual bool picture_ask(std::shared_ptr<MessageSink> sink,
                           const protocol::AwayPictureAsk& request) = 0;
  // A remote input request for the "away-input" thread.
  struct InputQueued {
    enum class Outcome { queued, no_queue, closed } outcome = Outcome::no_queue;
    std::shared_ptr<MessageSink> queue_sink;  // the input thread's sink, when closed
  };
  virtual InputQueued queue_input(const protocol::Message& request, Clock::Mono arrived) = 0;
  // phone_approve with the stored device id: the answer and whether a phone was stored.
  struct Approval {
    protocol::PhoneApproved answer;
    bool stored = false;
  };
  virtual Approval approve_phone(std::string_view device_id, const protocol::PhoneApprove& request,
                                 std::uint64_t now_s) = 0;
  // No phone_approve is accepted until a new approval code is made.
  virtual void close_approval_code() = 0;
  // Sign-out: switched off, ready, not in force, a new generation, keep-awake
  // re-applied without a sink.
  virtual void sign_out_reset() = 0;

  // The operations below answer as a desktop without remote access unless
  // the remote-access hooks are registered.

  // The user's remote-access switch ("away_access").
  virtual bool switch_on() { return false; }
  // The tray's remote-access check item was clicked into `checked`.
  virtual void switch_clicked(bool /*checked*/) {}
  // Turns remote access off and saves it off (mouse control was switched off).
  virtual void switch_off() {}
  // The user's stop (badge button, tray item): true when a view was ended.
  virtual bool stop_view() { return false; }
  // An approved phone was removed: openings in flight fail, and a view of
  // that phone ends ("removed").
  virtual void phone_removed(std::string_view /*phone_id*/) {}
};

// The tray's status line.
struct PhoneStatus {
  enum class Kind { NotPaired, Paired, NeedsAccessibility, Rejected } kind = Kind::NotPaired;
  std::optional<std::string> phone_name;  // Paired only
  bool operator==(const PhoneStatus&) const = default;
};

// The tray icon and menu. Calls may come from any thread; implementations move
// the work to the UI thread.
class TrayHooks {
 public:
  virtual ~TrayHooks() = default;
  virtual void set_phone_status(const PhoneStatus& status) = 0;
  virtual void set_pause_text(bool paused) = 0;
  // set_remote from the phone; called on the UI thread. Switching mouse
  // control off while presentation_on is clear also resets the remote pointer
  // (Core::pointer_smoothing), so nothing stays held for the phone.
  virtual void remote_control_from_phone(bool allowed) = 0;
  virtual void set_remote_control_checked(bool checked) = 0;
  virtual void remove_away_phones_item() = 0;
  virtual void remove_away_access_item(bool checked) = 0;
  virtual void hide_away_notice() = 0;
  virtual void set_fix_last_enabled(bool enabled) = 0;
  // The tray item and window of the improvement opt-in; null without a tray.
  virtual std::shared_ptr<ImproveUi> improve_ui() = 0;
};

// No tray: every call does nothing and there is no improvement opt-in. The
// stand-in where none is registered, and a base for hooks that act on a few
// calls only.
class NoTrayHooks : public TrayHooks {
 public:
  void set_phone_status(const PhoneStatus&) override {}
  void set_pause_text(bool) override {}
  void remote_control_from_phone(bool) override {}
  void set_remote_control_checked(bool) override {}
  void remove_away_phones_item() override {}
  void remove_away_access_item(bool) override {}
  void hide_away_notice() override {}
  void set_fix_last_enabled(bool) override {}
  std::shared_ptr<ImproveUi> improve_ui() override { return nullptr; }
};

struct CoreHooks {
  std::shared_ptr<PresenterHooks> presenter;
  std::shared_ptr<AwayHooks> away;
  std::shared_ptr<TrayHooks> tray;
};

// Hooks with every missing member filled by its default.
CoreHooks complete_hooks(CoreHooks hooks);
// The hooks registered with the shell, completed; all defaults when none are.
CoreHooks core_hooks(const Shell& shell);

}  // namespace zuli
