#include "commands/core_hooks.hpp"

#include <algorithm>

#include "core/core.hpp"
#include "message_sink/message_sink.hpp"
#include "protocol/message.hpp"
#include "remote_access/approve/away_approve.hpp"
#include "shell/shell.hpp"
#include "util/log.hpp"

namespace zuli {
namespace {

// No overlay: slide drawing never turns on, so nothing is ever drawn or placed.
class NoPresenter final : public PresenterHooks {
 public:
  void handle_ink_or_presenter(MessageSink&, const protocol::Message&) override {}
  void slide_draw(MessageSink&, bool) override {}
  void slide_screen_next(MessageSink&) override {
    // The only NoPresenter call that leaves a trace, so a phone's request to move slide drawing
    // still shows in the log.
    log::info(log::kCommandsTarget, "event=slide_screen_next outcome=not_drawing");
  }
  void slide_show_stopped(MessageSink&) override {}
  void clear_presenter_note(std::string_view) override {}
  // False makes the caller answer the phone with a failed slide picture on its own.
  bool start_slide_picture(std::shared_ptr<MessageSink>, std::uint32_t) override { return false; }
  void sign_out_reset() override {}
};

// Remote access that is never available: all flags off, no view, no queues.
// Phone approval still runs its checks over Core's approval code, which
// nothing opens here, so every request is answered "expired".
class NoAway final : public AwayHooks {
 public:
  explicit NoAway(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  protocol::AwayState away_state_flags() override { return {}; }
  bool in_force() override { return false; }
  void link_lost() override {}
  void switch_off_and_ready() override {}
  void refresh_keep_awake(MessageSink*) override {}
  void open_view(std::shared_ptr<MessageSink> sink, const protocol::AwayOpen& request) override {
    // Answers at once with a refusal so the phone is not left waiting for away_opened.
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
  // A default InputQueued is Outcome::no_queue with no sink, so the caller rejects the input on
  // its own sink.
  InputQueued queue_input(const protocol::Message&, Clock::Mono) override { return {}; }
  Approval approve_phone(std::string_view device_id, const protocol::PhoneApprove& request,
                         std::uint64_t now_s) override {
    // Clamped before the signed cast so a huge value cannot wrap negative: now_s = 2^64-1 becomes
    // INT64_MAX.
    const auto now = static_cast<std::int64_t>(
        std::min<std::uint64_t>(now_s, static_cast<std::uint64_t>(INT64_MAX)));
    protocol::PhoneApproved answer;
    if (core_) {
      answer = zuli::approve_phone(*core_, device_id, request, now);
    } else {
      // Without a Core the checks run over a local, default-constructed approval code and lock
      // that last only for this call, with no phone store.
      Guarded<ApprovalCode> closed;
      std::mutex no_phones;
      answer = zuli::approve_phone(closed, nullptr, no_phones, device_id, request, now);
    }
    // Read before answer is moved into the result on the next line.
    const bool stored = answer.ok;
    return {.answer = std::move(answer), .stored = stored};
  }
  void close_approval_code() override {
    // Without a Core there is no approval code to close.
    if (core_) zuli::close_approval_code(core_->approval_code);
  }
  void sign_out_reset() override {}

 private:
  std::shared_ptr<Core> core_;  // null when the hooks were completed without a shell
};

CoreHooks complete_hooks_with(CoreHooks hooks, std::shared_ptr<Core> core) {
  // Each member is checked separately; a registered one is kept as it is.
  if (!hooks.presenter) hooks.presenter = std::make_shared<NoPresenter>();
  if (!hooks.away) hooks.away = std::make_shared<NoAway>(std::move(core));
  if (!hooks.tray) hooks.tray = std::make_shared<NoTrayHooks>();
  return hooks;
}

}  // namespace

CoreHooks complete_hooks(CoreHooks hooks) {
  return complete_hooks_with(std::move(hooks), nullptr);
}

CoreHooks core_hooks(const Shell& shell) {
  // Nothing registered gives an empty CoreHooks, so all three members take their defaults.
  auto registered = shell.state<CoreHooks>();
  return complete_hooks_with(registered ? *registered : CoreHooks{}, shell.state<Core>());
}

}  // namespace zuli
