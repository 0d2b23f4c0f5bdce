// Shared pieces of the remote-access tests: a sink and a badge host that
// record what they are given, a Core on a manual clock with remote access in
// force, and the diagnostics store that receives the view summaries.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/core.hpp"
#include "diagnostics/diag_store.hpp"
#include "input_clock/input_clock.hpp"
#include "json/json.hpp"
#include "message_sink/message_sink.hpp"
#include "protocol/message.hpp"
#include "remote_access/access/away_access.hpp"
#include "remote_access/input_summary/away_input_summary.hpp"
#include "remote_access/picture/away_picture.hpp"
#include "remote_access/pointer/away_pointer.hpp"
#include "remote_access/view/away_state.hpp"
#include "remote_access/view/away_ui.hpp"
#include "remote_access/view_timing/view_summary.hpp"
#include "remote_access/view_timing/view_timing.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"

namespace zuli::test_support {

// Puts the process-wide records that remote access keeps (view timings, the
// input summary, the power state, the remembered pictures, the pointer echo's
// view) back as they were made.
inline void reset_away_records() {
  view_timings().reset_for_tests();
  away_input_summary().reset_for_tests();
  reset_power_state_for_tests();
  reset_remembered_pictures_for_tests();
  reset_pointer_echo_for_tests();
}

class RecordingSink final : public MessageSink {
 public:
  void queue_message(protocol::Message message) override {
    std::lock_guard guard(lock_);
    sent_.push_back(protocol::write_message(message).value_or("unwritable"));
  }
  void forward_to_ui(const protocol::Message&) override {}
  // The messages as their wire text, in order.
  std::vector<std::string> sent() const {
    std::lock_guard guard(lock_);
    return sent_;
  }
  void clear() {
    std::lock_guard guard(lock_);
    sent_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> sent_;
};

class RecordingUi final : public AwayUi {
 public:
  void show_away_badge(std::string_view view_id, std::string_view phone_name) override {
    std::lock_guard guard(lock_);
    calls_.push_back("show " + std::string(view_id) + " " + std::string(phone_name));
  }
  void hide_away_badge() override {
    std::lock_guard guard(lock_);
    calls_.push_back("hide");
  }
  std::vector<std::string> calls() const {
    std::lock_guard guard(lock_);
    return calls_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> calls_;
};

// The diagnostics store the tests' Cores record view summaries in.
inline std::shared_ptr<DiagStore> summary_store() {
  static std::shared_ptr<DiagStore> store = [] {
    auto made = make_diag_store();
    // Events are kept only for a known account.
    made->state->value.user_id = "u1";
    return made;
  }();
  return store;
}

// The ended_by words of the view summaries recorded since the last call.
inline std::vector<std::string> take_summaries() {
  auto store = summary_store();
  std::vector<std::string> words;
  auto lock = store->state->lock();
  for (const auto& queued : store->state->value.queue)
    if (const auto* data = queued.event.find("data"))
      if (const auto* ended = data->find("ended_by")) words.push_back(ended->as_string());
  store->state->value.queue.clear();
  return words;
}

class AwayTest : public ::testing::Test {
 public:
  AwayTest() {
    reset_away_records();
    (void)take_summaries();
    core = make_core("", {}).value();
    core->diag_store = summary_store();
    core->input_clock = std::make_shared<InputClockState>(clock);
    core->away_access_state.on.store(true);
    core->away_access_state.in_force.store(true);
    core->away_access_state.link_live.store(true);
  }

  // Puts a view of `phone_id` in the slot as opening would, with its timing record.
  void install_view(std::string view_id, std::string phone_id = "phone-a") {
    AwayView view;
    view.view_id = std::move(view_id);
    view.phone_id = std::move(phone_id);
    view.phone_name = "Pixel";
    view.opened_at = clock->now();
    view.last_activity = clock->now();
    begin_view_timing(view.view_id);
    core->presentation_on.store(true);
    std::lock_guard guard(core->away_access_state.view_lock);
    core->away_access_state.view = std::move(view);
  }
  bool view_open() { return current_view_snapshot(core->away_access_state).has_value(); }

  log::Capture logs;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<Core> core;
  RecordingSink sink;
  RecordingUi ui;
};

}  // namespace zuli::test_support
