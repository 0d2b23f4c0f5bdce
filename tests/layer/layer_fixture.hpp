// A scripted desk for the presenter layer (displays, pointer, candidate
// windows) that records what the layer did to its window, the events it sent
// and the tray line; a sink that keeps the messages for the phone; and a
// fixture with a Core, a manual clock and both.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/core.hpp"
#include "json/json.hpp"
#include "layer/layer_desk.hpp"
#include "layer/layer_step.hpp"
#include "message_sink/message_sink.hpp"
#include "presenter/presenter_state.hpp"
#include "protocol/message.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"

namespace zuli::test_support {

// Two displays side by side: a 1080p one and, to its right, a larger one.
inline const LayerDisplay kLeft{0, 0, 1920, 1080, 1};
inline const LayerDisplay kRight{1920, 0, 2560, 1440, 2};

class FakeDesk final : public LayerDesk {
  // Helpers first: the members below deduce their types from them.
 private:
  template <typename F>
  auto with(F f) {
    std::lock_guard guard(lock);
    return f();
  }
  void act(std::string what) {
    with([&] { acts.push_back(std::move(what)); });
  }
  std::vector<std::string> acts;

 public:
  bool layer_exists() override {
    return with([&] { return has_layer; });
  }
  std::vector<LayerDisplay> monitor_rects() override {
    return with([&] {
      ++display_queries;
      return displays;
    });
  }
  std::optional<DeskPointer> pointer_position() override {
    return with([&] {
      ++pointer_queries;
      return pointer;
    });
  }
  std::vector<ScreenRect> window_rects() override {
    return with([&] {
      ++window_queries;
      return windows;
    });
  }
  void show_layer() override { act("show"); }
  void hide_layer() override { act("hide"); }
  void set_layer_position(std::int32_t x, std::int32_t y) override {
    act("move " + std::to_string(x) + " " + std::to_string(y));
  }
  void set_layer_size(std::uint32_t w, std::uint32_t h) override {
    act("size " + std::to_string(w) + " " + std::to_string(h));
  }
  void emit(std::string_view event, const json::Value& payload) override {
    act(std::string(event) + " " + json::write(payload));
  }
  bool ink_busy() override {
    return with([&] { return page_busy; });
  }
  void set_screen_viewing(bool shown) override {
    act(std::string("screen-viewing ") + (shown ? "true" : "false"));
  }

  // What happened since the last take, in order.
  std::vector<std::string> take() {
    return with([&] { return std::exchange(acts, {}); });
  }
  int pointer_query_count() {
    return with([&] { return pointer_queries; });
  }

  // The script; set before the layer runs or under `lock`.
  std::mutex lock;
  bool has_layer = true;
  std::vector<LayerDisplay> displays{{0, 0, 1920, 1080, 1}};
  std::optional<DeskPointer> pointer = DeskPointer{960, 540};
  std::vector<ScreenRect> windows;
  int display_queries = 0;
  int pointer_queries = 0;
  int window_queries = 0;
  bool page_busy = false;  // the page has not yet taken the last "layer-ink"
};

class RecordingSink final : public MessageSink {
 public:
  void queue_message(protocol::Message message) override {
    std::lock_guard guard(lock_);
    messages_.push_back(std::move(message));
  }
  void forward_to_ui(const protocol::Message&) override {}
  // The messages since the last take, as their wire text.
  std::vector<std::string> take() {
    std::lock_guard guard(lock_);
    std::vector<std::string> out;
    for (const auto& m : messages_) out.push_back(protocol::write_message(m).value_or("?"));
    messages_.clear();
    return out;
  }

 private:
  std::mutex lock_;
  std::vector<protocol::Message> messages_;
};

class LayerTest : public ::testing::Test {
 protected:
  LayerTest() {
    core = make_core("https://relay.test").value();
    core->remote_control_on.store(true);
  }

  Guarded<PresenterState>& presenter() { return *core->presenter; }
  PresenterState& state() { return core->presenter->value; }

  // A presenter message arriving now.
  void presenter_message(bool on, bool blank = false, protocol::PointerStyle pointer = {}) {
    std::lock_guard guard(presenter().lock);
    state().presenter =
        protocol::Presenter{.on = on, .blank = blank, .pointer = pointer, .note = {}};
    state().presenter_at = clock.now();
  }
  void step() { layer_step(tick, desk, *core, sink, clock.now()); }
  void advance(std::chrono::nanoseconds by) { clock.advance(by); }
  // The info lines of one target since the last take.
  std::vector<std::string> lines(std::string_view target = "zuli_desktop_lib::layer") {
    auto out = logs.texts(log::Level::info, target);
    return out;
  }

  log::Capture logs;
  ManualClock clock;
  std::shared_ptr<Core> core;
  FakeDesk desk;
  RecordingSink sink;
  LayerTickState tick;
};

}  // namespace zuli::test_support
