// A slide-picture service over a headless shell (tray built, window `consent`
// made) with a scripted grabber and slide screen, a manual clock, threads that
// the test joins, and a sink that keeps the answers as short lines.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "message_sink/message_sink.hpp"
#include "protocol/message.hpp"
#include "screen_capture/screen_grabber.hpp"
#include "screen_grant/screen_consent.hpp"
#include "settings/settings.hpp"
#include "shell/tray_menu.hpp"
#include "slide_picture/slide_picture.hpp"
#include "support/hang_bound.hpp"
#include "support/headless_fixture.hpp"
#include "tray/tray.hpp"
#include "util/clock.hpp"
#include "util/files.hpp"
#include "util/log.hpp"

namespace zuli::test_support {

// Threads the test joins; a body that starts another thread adds it here.
class JoinedThreads {
 public:
  // Joins on destruction as well, so no std::thread is ever destroyed while still joinable, which
  // would end the program through std::terminate.
  ~JoinedThreads() { join(); }
  // Each body the returned starter gets runs on a new thread. The starter never refuses, so
  // callers always see success.
  ThreadStart start() {
    return [this](std::function<void()> body) -> std::expected<void, std::string> {
      std::lock_guard guard(lock_);
      // The count rises under the lock before the thread exists, so drain can never see zero while
      // a body is about to begin.
      ++running_;
      threads_.emplace_back([this, body = std::move(body)] {
        body();
        // The count falls when the body returns, but the std::thread stays in threads_ until a
        // later join reaps it.
        --running_;
      });
      return {};
    };
  }
  // Calls `nudge` until every body has ended (a body may not have reached its
  // sleep yet when first nudged), then joins.
  void drain(const std::function<void()>& nudge) {
    // Polls until no body is running. Each round that still finds one calls nudge again, so a body
    // that fell asleep after an earlier nudge is woken too.
    eventually([&] {
      if (running_.load() == 0) return true;
      nudge();
      return false;
    });
    // By now every body has returned, so the join only reaps finished threads.
    join();
  }
  void join() {
    // Threads are swapped out under the lock and joined outside it, so a body that starts another
    // thread through start() does not deadlock. The loop repeats until a swap finds nothing, which
    // also reaps threads started during the join.
    for (;;) {
      std::vector<std::thread> now;
      {
        std::lock_guard guard(lock_);
        now.swap(threads_);
      }
      if (now.empty()) return;
      for (auto& t : now) t.join();
    }
  }

 private:
  std::mutex lock_;
  std::vector<std::thread> threads_;
  std::atomic<int> running_{0};
};

// A starter that never runs its body and always fails with `text`. It stands for a worker thread
// that cannot be started.
inline ThreadStart refused_start(std::string text) {
  return [text](std::function<void()>) -> std::expected<void, std::string> {
    return std::unexpected(text);
  };
}

// Captures a picture of the asked size (a gradient, so the JPEG is not
// trivial), or fails; can hold every capture until released.
class FakeGrabber final : public ScreenGrabber {
 public:
  // Counts the capture, wakes wait_captures, then blocks while held_. Each pixel is R = column, G
  // = row and B = index×7, each cut to 8 bits, with alpha 255. For a width of 640, pixel 641 is
  // column 1 and row 1, and B is 4487 mod 256 = 135.
  CaptureResult capture_region(const DisplayRect& rect) const override {
    std::unique_lock guard(lock_);
    // The count is taken before the hold, so wait_captures(1) returns while that capture is still
    // blocked.
    ++captures_;
    changed_.notify_all();
    changed_.wait(guard, [&] { return !held_; });
    if (fail_) return std::unexpected(CaptureFailure{});
    ScreenPicture p;
    p.width = static_cast<std::uint32_t>(rect.width);
    p.height = static_cast<std::uint32_t>(rect.height);
    // Four bytes per pixel. std::size_t keeps the product from wrapping in 32 bits; 640×360 needs
    // 921600 bytes.
    p.pixels.resize(std::size_t{p.width} * 4 * p.height);
    for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
      const std::size_t px = i / 4;
      p.pixels[i] = static_cast<std::uint8_t>(px % p.width);
      p.pixels[i + 1] = static_cast<std::uint8_t>(px / p.width);
      p.pixels[i + 2] = static_cast<std::uint8_t>(px * 7);
      p.pixels[i + 3] = 255;
    }
    return p;
  }
  // Does not notify: the hold only blocks captures that check held_ after it is set.
  void hold() {
    std::lock_guard guard(lock_);
    held_ = true;
  }
  // Wakes every blocked capture. Each one then checks fail_ as it is at that moment.
  void release() {
    std::lock_guard guard(lock_);
    held_ = false;
    changed_.notify_all();
  }
  void fail(bool fail) {
    std::lock_guard guard(lock_);
    fail_ = fail;
  }
  // Gives false if `count` captures have not started within kWait.
  bool wait_captures(int count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, kWait, [&] { return captures_ >= count; });
  }

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  // Mutable because capture_region is const but must count and wait.
  mutable int captures_ = 0;
  bool held_ = false;
  bool fail_ = false;
};

// The answers as "seq ok WxH" or "seq reason".
class AnswerSink final : public MessageSink {
 public:
  // Any non-SlidePicture message becomes "?". A missing width or height prints as 0, and a missing
  // reason prints as DesktopOffline's word. JPEGs are kept in the order of the ok answers.
  void queue_message(protocol::Message message) override {
    const auto* picture = message.get_if<protocol::SlidePicture>();
    std::lock_guard guard(lock_);
    if (picture == nullptr) {
      lines_.push_back("?");
      return;
    }
    if (picture->ok) {
      lines_.push_back(std::to_string(picture->seq) + " ok " +
                       std::to_string(picture->width.value_or(0)) + "x" +
                       std::to_string(picture->height.value_or(0)));
      jpegs_.push_back(picture->jpeg.value_or(""));
    } else {
      lines_.push_back(std::to_string(picture->seq) + " " +
                       std::string(protocol::enum_word(picture->reason.value_or(
                           protocol::SlidePictureReason::DesktopOffline))));
    }
  }
  void forward_to_ui(const protocol::Message&) override {}
  // Hands over and clears the lines, so each check sees only answers given since the last take.
  std::vector<std::string> take() {
    std::lock_guard guard(lock_);
    return std::exchange(lines_, {});
  }
  // Gives a copy of the JPEGs. Unlike lines, they are never cleared.
  std::vector<std::string> jpegs() {
    std::lock_guard guard(lock_);
    return jpegs_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
  std::vector<std::string> jpegs_;
};

// Also the default capture area, so the expected answer size is 640x360.
inline const ScreenRect kSlideScreen{0, 0, 640, 360};

// The window `consent`, hidden until asked for.
inline WindowRecord consent_window() {
  WindowRecord record;
  record.label = "consent";
  record.width = 420;
  record.height = 180;
  record.visible = false;
  return record;
}

class SlidePictureRig {
 public:
  // The consent delays use the `delays` starter and slide workers use `workers`. Tests can then
  // end the consent's threads apart from the capture threads. capture_area reads `area` under
  // area_lock, so a set_area from the test thread reaches worker threads.
  SlidePictureRig() {
    EXPECT_TRUE(build_launch_tray(shell(), LaunchTray{.korean = false,
                                                      .choice = LanguageChoice::en,
                                                      .mouse_control = true,
                                                      .status = {},
                                                      .version = "1"}));
    EXPECT_TRUE(shell().create_window(consent_window()));
    consent = make_shell_screen_consent(shell());
    consent->clock = clock;
    consent->start_delay = delays.start();
    shell().manage(consent);
    context = std::make_shared<SlidePictureContext>();
    context->grabber = grabber;
    context->consent = consent;
    context->capture_area = [this]() -> std::expected<ScreenRect, protocol::SlidePictureReason> {
      std::lock_guard guard(area_lock);
      return area;
    };
    context->clock = clock;
    context->start_worker = workers.start();
  }
  // Releasing first lets blocked captures finish. Advancing the clock an hour per round wakes
  // every delay thread, even one that reaches its sleep late.
  ~SlidePictureRig() {
    // Delay threads still asleep wake and find their request answered.
    grabber->release();
    delays.drain([this] { clock->advance(std::chrono::hours(1)); });
    workers.join();
  }

  HeadlessShell& shell() { return fx.shell(); }
  std::filesystem::path settings() const { return fx.config_dir() / kSettingsFileName; }
  // The directory must exist before the write. On failure, ASSERT returns from this function only.
  void save(const char* text) {
    ASSERT_TRUE(zuli::create_directories(fx.config_dir()));
    ASSERT_TRUE(write_file(settings(), text));
  }
  // The saved "screen_view": none while undecided.
  std::optional<bool> saved() const {
    switch (read_screen_view_setting(settings())) {
      case ScreenViewSetting::allowed:
        return true;
      case ScreenViewSetting::refused:
        return false;
      case ScreenViewSetting::undecided:
        return std::nullopt;
    }
    // Reached only for a value outside the three enumerators.
    return std::nullopt;
  }
  void set_area(std::expected<ScreenRect, protocol::SlidePictureReason> next) {
    std::lock_guard guard(area_lock);
    area = next;
  }

  // Answers reach `sink`, either at once or later from a worker or the UI thread.
  void ask(std::uint32_t seq) { start_slide_picture(context, sink, seq); }
  // Runs what was posted to the UI thread.
  void ui() { shell().run_pending(); }
  // Waits until `count` delay threads sleep on the clock.
  bool wait_sleepers(int count) {
    return eventually([&] { return clock->sleepers() >= count; });
  }
  // The 30 s wait runs out; every thread it started has ended.
  void time_out() {
    // Delays are joined before workers, since a delay may start a worker. ui() then runs what
    // those threads posted.
    clock->advance(kScreenConsentWait);
    delays.join();
    workers.join();
    ui();
  }
  bool tray_checked() {
    // Without a tray menu the list is empty and the result is false.
    TrayMenu menu(shell().tray_menu().value_or(std::vector<MenuItem>{}));
    const MenuItem* item = menu.find("screen-view");
    return item != nullptr && item->checked;
  }
  // Only acts whose "label" member is "consent" are counted.
  std::size_t acts(std::string_view kind) {
    std::size_t n = 0;
    for (const auto& act : shell().acts_of(kind))
      if (const json::Value* label = act.find("label"); label && label->as_string() == "consent")
        ++n;
    return n;
  }
  std::vector<std::string> lines(log::Level level, std::string_view target) {
    return logs.texts(level, target);
  }

  // Declared first, so it is destroyed last. The thread sets `delays` and `workers`, declared
  // last, are joined before the members their threads may use go away.
  log::Capture logs;
  HeadlessFixture fx;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<FakeGrabber> grabber = std::make_shared<FakeGrabber>();
  std::shared_ptr<AnswerSink> sink = std::make_shared<AnswerSink>();
  std::mutex area_lock;
  std::expected<ScreenRect, protocol::SlidePictureReason> area = kSlideScreen;
  std::shared_ptr<ScreenConsent> consent;
  std::shared_ptr<SlidePictureContext> context;
  JoinedThreads delays;
  JoinedThreads workers;
};

// The log targets that the consent and picture lines are read from.
inline constexpr std::string_view kGrantTarget = "zuli_desktop_lib::screen_grant";
inline constexpr std::string_view kPictureTarget = "zuli_desktop_lib::commands";

}  // namespace zuli::test_support
