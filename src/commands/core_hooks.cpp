#include "commands/core_hooks.hpp"

#include "connection/message_sink.hpp"
#include "shell/shell.hpp"
#include "util/log.hpp"

namespace zuli {
namespace {

constexpr std::string_view kTarget = "zuli_desktop_lib::commands";

// No overlay: slide drawing never turns on, so nothing is ever drawn or placed.
class NoPresenter final : public PresenterHooks {
 public:
  void handle_ink_or_presenter(MessageSink&, const protocol::Message&) override {}
  void slide_draw(MessageSink&, bool) override {}
  void slide_screen_next(MessageSink&) override {
    log::info(kTarget, "event=slide_screen_next outcome=not_drawing");
  }
  void slide_show_stopped(MessageSink&) override {}
  void clear_presenter_note(std::string_view) override {}
  bool start_slide_picture(MessageSink&, std::uint32_t) override { return false; }
  void sign_out_reset() override {}
};

// Remote access that is never available: all flags off, no view, no queues.
class NoAway final : public AwayHooks {
 public:
  protocol::AwayState away_state_flags() override { return {}; }
  bool in_force() override { return false; }
  void link_lost() override {}
  void switch_off_and_ready() override {}
  void refresh_keep_awake(MessageSink*) override {}
  void open_view(std::shared_ptr<MessageSink> sink, const protocol::AwayOpen& request) override {
    sink->queue_message(protocol::AwayOpened{.seq = request.seq,
                                             .ok = false,
                                             .view_id = std::nullopt,
                                             .displays = std::nullopt,
                                             .reason = protocol::OpenReason::SwitchOff});
  }
  void close_view(MessageSink&, std::string_view) override {}
  bool picture_ask(std::shared_ptr<MessageSink>, const protocol::AwayPictureAsk&) override {
    return false;
  }
  InputQueued queue_input(const protocol::Message&, Clock::Mono) override { return {}; }
  Approval approve_phone(std::string_view, const protocol::PhoneApprove& request,
                         std::uint64_t) override {
    return {.answer = {.request_id = request.request_id,
                       .ok = false,
                       .reason = protocol::ApproveReason::Failed},
            .stored = false};
  }
  void close_approval_code() override {}
  void sign_out_reset() override {}
};

class NoTray final : public TrayHooks {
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

}  // namespace

CoreHooks complete_hooks(CoreHooks hooks) {
  if (!hooks.presenter) hooks.presenter = std::make_shared<NoPresenter>();
  if (!hooks.away) hooks.away = std::make_shared<NoAway>();
  if (!hooks.tray) hooks.tray = std::make_shared<NoTray>();
  return hooks;
}

CoreHooks core_hooks(const Shell& shell) {
  auto registered = shell.state<CoreHooks>();
  return complete_hooks(registered ? *registered : CoreHooks{});
}

}  // namespace zuli
