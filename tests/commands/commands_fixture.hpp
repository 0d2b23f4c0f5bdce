// Fakes for the core loop, the dispatcher and sign-out: a sink that records
// both directions, hooks that record every call, and a Core over a fake
// platform, a memory credential store and a manual clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/core_hooks.hpp"
#include "commands/dispatcher.hpp"
#include "core/core.hpp"
#include "credentials/credentials.hpp"
#include "credentials/memory_store.hpp"
#include "input_clock/input_clock.hpp"
#include "message_sink/message_sink.hpp"
#include "pointer_smooth/pointer_smoothing.hpp"
#include "protocol/message.hpp"
#include "remote_control/remote_control.hpp"
#include "support/fake_platform.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"
#include "util/runtime.hpp"

namespace zuli::test_support {

// Stands in for a relay link's connection task: waits until it is aborted. The
// channel's sender stays in the frame, so no value and no close ever comes.
inline Task<void> idle_until_aborted() {
  auto [never, wait] = unbounded_channel<char>();
  (void)co_await wait.recv_async();
}

// Records what the dispatcher sends: messages queued for the phone are moved in, those forwarded
// to the UI are copied from the caller's reference, one lock guards both lists, and each getter
// returns a copy so a test can inspect them while other threads keep queuing.
class RecordingSink final : public MessageSink {
 public:
  void queue_message(protocol::Message message) override {
    std::lock_guard guard(lock_);
    to_phone_.push_back(std::move(message));
  }
  void forward_to_ui(const protocol::Message& message) override {
    std::lock_guard guard(lock_);
    to_ui_.push_back(message);
  }
  std::vector<protocol::Message> to_phone() const {
    std::lock_guard guard(lock_);
    return to_phone_;
  }
  std::vector<protocol::Message> to_ui() const {
    std::lock_guard guard(lock_);
    return to_ui_;
  }
  // Empties both directions at once, so a test can drop the messages of its setup before checking
  // the ones it cares about.
  void clear() {
    std::lock_guard guard(lock_);
    to_phone_.clear();
    to_ui_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::vector<protocol::Message> to_phone_;
  std::vector<protocol::Message> to_ui_;
};

// Every hook call as one line of text, in order.
class CallLog {
 public:
  // The lock keeps calls from several threads whole and in arrival order, and calls() returns a
  // copy taken under the same lock.
  void add(std::string call) {
    std::lock_guard guard(lock_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> calls() const {
    std::lock_guard guard(lock_);
    return calls_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> calls_;
};

// Logs every presenter hook as one line, with the message type name where a message is passed;
// start_slide_picture returns picture_service, which a test sets false to act out a refused
// picture service.
class RecordingPresenter final : public PresenterHooks {
 public:
  explicit RecordingPresenter(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void handle_ink_or_presenter(MessageSink&, const protocol::Message& m) override {
    log_->add("presenter.message " + std::string(protocol::message_type_name(m)));
  }
  void slide_draw(MessageSink&, bool on) override {
    log_->add(std::string("presenter.slide_draw ") + (on ? "on" : "off"));
  }
  void slide_screen_next(MessageSink&) override { log_->add("presenter.slide_screen_next"); }
  void slide_show_stopped(MessageSink&) override { log_->add("presenter.slide_show_stopped"); }
  void clear_presenter_note(std::string_view reason) override {
    log_->add("presenter.clear_note " + std::string(reason));
  }
  bool start_slide_picture(std::shared_ptr<MessageSink>, std::uint32_t) override {
    log_->add("presenter.slide_picture");
    return picture_service;
  }
  void sign_out_reset() override { log_->add("presenter.sign_out_reset"); }

  bool picture_service = true;

 private:
  std::shared_ptr<CallLog> log_;
};

// Logs each away call and answers from public fields a test sets beforehand: flags for the state,
// mailbox for picture_ask and input for queue_input, while in_force is always false.
class RecordingAway final : public AwayHooks {
 public:
  explicit RecordingAway(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  protocol::AwayState away_state_flags() override { return flags; }
  bool in_force() override { return false; }
  void link_lost() override { log_->add("away.link_lost"); }
  void switch_off_and_ready() override { log_->add("away.switch_off_and_ready"); }
  void refresh_keep_awake(MessageSink* sink) override {
    log_->add(std::string("away.refresh_keep_awake ") + (sink ? "sink" : "no_sink"));
  }
  void open_view(std::shared_ptr<MessageSink>, const protocol::AwayOpen&) override {
    log_->add("away.open_view");
  }
  void close_view(MessageSink&, std::string_view view_id) override {
    log_->add("away.close_view " + std::string(view_id));
  }
  bool picture_ask(std::shared_ptr<MessageSink>, const protocol::AwayPictureAsk&) override {
    log_->add("away.picture_ask");
    return mailbox;
  }
  InputQueued queue_input(const protocol::Message& m, Clock::Mono) override {
    log_->add("away.queue_input " + std::string(protocol::message_type_name(m)));
    return input;
  }
  // Approval always succeeds and is reported stored, echoing the request id, so dispatch paths
  // that follow an approval run without real keys.
  Approval approve_phone(std::string_view device_id, const protocol::PhoneApprove& request,
                         std::uint64_t) override {
    log_->add("away.approve_phone " + std::string(device_id));
    return {.answer = {.request_id = request.request_id, .ok = true, .reason = std::nullopt},
            .stored = true};
  }
  void close_approval_code() override { log_->add("away.close_approval_code"); }
  void sign_out_reset() override { log_->add("away.sign_out_reset"); }

  protocol::AwayState flags{};
  bool mailbox = false;
  InputQueued input{};

 private:
  std::shared_ptr<CallLog> log_;
};

// Logs the tray calls it overrides; every other tray hook keeps the behaviour of NoTrayHooks.
class RecordingTray final : public NoTrayHooks {
 public:
  explicit RecordingTray(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void set_phone_status(const PhoneStatus& status) override {
    // Indexed by the status kind's underlying value, so the names must follow the order of its
    // enumerators.
    static constexpr const char* names[] = {"NotPaired", "Paired", "NeedsAccessibility",
                                            "Rejected"};
    log_->add(std::string("tray.status ") + names[static_cast<int>(status.kind)]);
  }
  void set_pause_text(bool paused) override {
    log_->add(std::string("tray.pause_text ") + (paused ? "paused" : "running"));
  }
  void remote_control_from_phone(bool allowed) override {
    log_->add(std::string("tray.remote_control_from_phone ") + (allowed ? "on" : "off"));
  }
  void set_remote_control_checked(bool checked) override {
    log_->add(std::string("tray.remote_control_checked ") + (checked ? "on" : "off"));
  }
  void remove_away_phones_item() override { log_->add("tray.remove_away_phones_item"); }
  void remove_away_access_item(bool checked) override {
    log_->add(std::string("tray.remove_away_access_item ") + (checked ? "on" : "off"));
  }
  void hide_away_notice() override { log_->add("tray.hide_away_notice"); }
  void set_fix_last_enabled(bool enabled) override {
    log_->add(std::string("tray.fix_last ") + (enabled ? "on" : "off"));
  }

 private:
  std::shared_ptr<CallLog> log_;
};

// A Core over fakes; the hooks record into one call log.
struct CoreFixture {
  // Builds Core over the fixture's fakes with no HTTP client and its phone store taken from the
  // same credential store, then swaps in the input clock and remote-control state so both run on
  // the manual clock the test advances.
  CoreFixture() {
    auto made = make_core("http://relay.test",
                          CoreServices{.platform = platform,
                                       .pointer_smoothing = smoothing,
                                       .http = nullptr,
                                       .credentials = credentials,
                                       .phone_store = credentials->secret_store(kAwayPhones)});
    EXPECT_TRUE(made.has_value());
    core = *made;
    core->input_clock = input_clock;
    core->remote_control_state = std::make_shared<RemoteControlState>(clock);
  }

  // Dispatch runs with no slide jobs, the recording sink and presenter, and the same manual clock.
  DispatchContext dispatch_context() {
    return DispatchContext{
        .sink = sink, .core = core, .presenter = presenter, .slide_jobs = {}, .clock = clock};
  }
  CoreHooks hooks() const { return CoreHooks{.presenter = presenter, .away = away, .tray = tray}; }

  // The phone holds the left button down: the smoothing record exists (no
  // thread steps it) and its release goes into the call log as "pointer.release up".
  void hold_remote_button() {
    auto record = smoothing->start_once([](double, double) { return true; });
    std::lock_guard guard(record->lock);
    // The release callback captures the call log by shared pointer, so the log outlives any use of
    // the record.
    record->release = [log = calls](bool down) {
      log->add(std::string("pointer.release ") + (down ? "down" : "up"));
      return true;
    };
    // Set after the record exists, so the held button always has a record whose release is logged.
    smoothing->button_held = true;
  }

  // Members are built in declaration order: clock before input_clock and smoothing, secrets before
  // credentials, and calls before the three hooks, since each initializer reads the ones above it;
  // core stays null until the constructor body.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
  std::shared_ptr<InputClockState> input_clock = std::make_shared<InputClockState>(clock);
  std::shared_ptr<PointerSmoothing> smoothing =
      std::make_shared<PointerSmoothing>(input_clock, clock, PointerSmoothing::no_thread());
  std::shared_ptr<MemorySecretBackend> secrets = std::make_shared<MemorySecretBackend>();
  std::shared_ptr<CredentialStore> credentials = std::make_shared<CredentialStore>(secrets);
  std::shared_ptr<CallLog> calls = std::make_shared<CallLog>();
  std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>(calls);
  std::shared_ptr<RecordingAway> away = std::make_shared<RecordingAway>(calls);
  std::shared_ptr<RecordingTray> tray = std::make_shared<RecordingTray>(calls);
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<Core> core;
};

// The wire text of each message, for compact comparisons.
inline std::vector<std::string> wire_texts(const std::vector<protocol::Message>& messages) {
  std::vector<std::string> out;
  // A message that cannot be written shows as <unwritable>, so the comparison still fails with a
  // readable line instead of stopping the test.
  for (const auto& m : messages) out.push_back(protocol::write_message(m).value_or("<unwritable>"));
  return out;
}

// A text that does not parse records a failure naming the text and yields a default Message, so
// the test goes on and fails at its next check.
inline protocol::Message read(std::string_view text) {
  auto message = protocol::read_message(text);
  EXPECT_TRUE(message.has_value()) << text;
  return message.value_or(protocol::Message{});
}

}  // namespace zuli::test_support
