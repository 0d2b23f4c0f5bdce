// Remote access in one process: devrelay plays an approved phone whose keys
// the test made, the desktop's key and approved-phones entries are seeded in
// a memory credential store, and the relay's features put remote access in
// force (the test hook). The phone opens a sealed view, sees away_opened with
// a view id, and closes it again; or it views the screen of a synthetic
// grabber, taps and types into the simulated desktop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "commands/command_bodies.hpp"
#include "commands/core_hooks.hpp"
#include "commands/core_loop.hpp"
#include "commands/invoke_handler.hpp"
#include "connection/relay_link.hpp"
#include "core/core.hpp"
#include "credentials/credentials.hpp"
#include "credentials/memory_store.hpp"
#include "devrelay.hpp"
#include "diagnostics/diag_store.hpp"
#include "json/json.hpp"
#include "platform/windows/windows_platform.hpp"
#include "remote_access/access/away_access.hpp"
#include "remote_access/approved_phones/approved_phones.hpp"
#include "remote_access/commands/away_commands.hpp"
#include "remote_access/crypto/away_keys.hpp"
#include "remote_access/crypto/encoding.hpp"
#include "remote_access/crypto/labels.hpp"
#include "remote_access/crypto/primitives.hpp"
#include "remote_access/host/away_host.hpp"
#include "remote_access/view_timing/view_summary.hpp"
#include "road_rig.hpp"
#include "screen_capture/screen_grabber.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/hang_bound.hpp"
#include "support/temp_dir.hpp"
#include "support/writer_desk.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "win32/constants.hpp"
#include "win32/sim/sim_desktop.hpp"
#include "win32/sim/stepping_clock.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using devrelay::DevRelay;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The phone's half of the keys: its own secret and the pair key it derives
// from the desktop's public key, as the desktop derives it from the phone's.
struct PhoneKeys {
  SecretKey secret;
  std::array<std::uint8_t, 32> pub{};
  std::string phone_id;
  SecretKey pair_key;
};

PhoneKeys make_phone(const SecretKey& desktop_secret) {
  PhoneKeys phone;
  EXPECT_TRUE(system_random().fill(phone.secret.span()));
  phone.pub = crypto::x25519_public(phone.secret).value();
  phone.phone_id = phone_id_for_key(phone.pub);
  const auto desktop_pub = desktop_public_key(desktop_secret).value();
  const SecretKey shared = crypto::x25519(phone.secret, desktop_pub).value();
  std::vector<std::uint8_t> info(phone.pub.begin(), phone.pub.end());
  info.insert(info.end(), desktop_pub.begin(), desktop_pub.end());
  phone.pair_key =
      crypto::hkdf_sha256_key(bytes_of(away_labels::kPair), shared.span(), info).value();
  return phone;
}

// A desktop of soft gradients, whatever rectangle is asked.
class GradientGrabber final : public ScreenGrabber {
 public:
  CaptureResult capture_region(const DisplayRect& rect) const override {
    auto area = capture_area(rect);
    if (!area) return std::unexpected(CaptureFailure{});
    ScreenPicture p{std::uint32_t(area->width), std::uint32_t(area->height), {}};
    p.pixels.resize(std::size_t(p.width) * 4 * p.height);
    for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
      const std::size_t x = (i / 4) % p.width;
      const std::size_t y = (i / 4) / p.width;
      p.pixels[i] = std::uint8_t(x / 8);
      p.pixels[i + 1] = std::uint8_t(y / 5);
      p.pixels[i + 2] = 160;
      p.pixels[i + 3] = 255;
    }
    return p;
  }
};

class AwayViewRoadTest : public ::testing::Test {
 protected:
  AwayViewRoadTest() {
    relay = DevRelay::start({}).value();
    // Writer.exe is in front with an edit field focused.
    test_support::focus_writer_field(*desk);
    core = test_support::make_road_core(relay->base_url(), secrets,
                                        std::make_shared<WindowsPlatform>(desk, desk_clock));

    // The desktop's key and the phone it approved earlier.
    auto mac_key = core->credentials->secret_store(kAwayMacKey);
    EXPECT_TRUE(ensure_desktop_key(*mac_key));
    const SecretKey desktop_secret =
        read_desktop_secret(secrets->peek("away_mac_key_v1").value()).value();
    phone = make_phone(desktop_secret);
    EXPECT_TRUE(store_approved_phone(*core->phone_store, core->phones_lock,
                                     ApprovedPhone{.phone_id = phone.phone_id,
                                                   .phone_pub = phone.pub,
                                                   .name = "Pixel",
                                                   .approved_at = 1'700'000'000}));
    core->away_access_state.on.store(true);

    shell = test_support::make_road_shell(root_.path());
    WindowRecord controller;
    controller.label = "controller";
    EXPECT_TRUE(shell->create_window(controller).has_value());
    shell->manage(core);
    AwayHooksOptions away;
    away.runtime = &runtime;
    away.in_force_on_features = true;
    away.display_count = [] { return std::optional<std::uint32_t>(2); };
    // The echo thread is joined at the end, once the view is closed.
    away.echo_spawn = [this](std::function<void()> body) {
      std::lock_guard guard(echo_lock);
      echoes.emplace_back(std::move(body));
      return true;
    };
    shell->manage(std::make_shared<CoreHooks>(
        CoreHooks{.presenter = nullptr, .away = make_away_hooks(*shell, away), .tray = nullptr}));
  }
  ~AwayViewRoadTest() override {
    drop_relay_link(*core);
    (void)take_view(core->away_access_state);  // ends any echo still running
    std::lock_guard guard(echo_lock);
    for (auto& echo : echoes) echo.join();
    relay.reset();
  }

  void start() { test_support::start_road_relay(*shell, core, runtime); }

  std::string open_request(std::uint32_t seq, std::uint8_t nonce_fill) {
    std::array<std::uint8_t, 16> view_nonce{};
    view_nonce.fill(nonce_fill);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const std::string plain = R"({"view_nonce":")" + base64url_encode(view_nonce) + R"(","ts":)" +
                              std::to_string(now) + "}";
    const Sealed sealed = seal(phone.pair_key, open_associated_data(), bytes_of(plain)).value();
    return R"({"type":"away_open","seq":)" + std::to_string(seq) + R"(,"phone_id":")" +
           phone.phone_id + R"(","nonce":")" + sealed.nonce + R"(","sealed":")" + sealed.sealed +
           "\"}";
  }

  // The first frame from the desktop of this type, waiting for it while the
  // UI thread's posted work runs; the deadline only bounds a hang.
  std::optional<json::Value> frame_of(std::string_view type, std::size_t skip = 0) {
    std::optional<json::Value> found;
    test_support::eventually(
        [&] {
          shell->run_pending();
          std::size_t seen = 0;
          for (const auto& frame : relay->frames()) {
            auto value = json::parse(frame.text);
            if (!value) continue;
            if (const auto* t = value->find("type");
                t && t->as_string() == type && seen++ == skip) {
              found = std::move(*value);
              return true;
            }
          }
          return false;
        },
        test_support::kProgramWait, 2ms);
    return found;
  }

  test_support::TempDir root_{"zuli-away"};
  log::Capture logs;
  std::unique_ptr<DevRelay> relay;
  std::shared_ptr<SteppingClock> desk_clock = std::make_shared<SteppingClock>();
  std::shared_ptr<SimDesktop> desk = std::make_shared<SimDesktop>(desk_clock);
  std::shared_ptr<MemorySecretBackend> secrets = std::make_shared<MemorySecretBackend>();
  std::shared_ptr<Core> core;
  PhoneKeys phone;
  std::unique_ptr<HeadlessShell> shell;
  std::mutex echo_lock;
  std::vector<std::thread> echoes;
  Runtime runtime;
};

TEST_F(AwayViewRoadTest, AnApprovedPhoneOpensAndClosesASealedView) {
  start();
  ASSERT_TRUE(frame_of("away_state").has_value()) << "welcomed";
  relay->send(R"({"type":"features","remote_access":true})");
  relay->send(open_request(5, 1));

  auto opened = frame_of("away_opened");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->find("seq")->as_u64(), 5u);
  ASSERT_TRUE(opened->find("ok")->as_bool()) << json::write(*opened);
  EXPECT_EQ(opened->find("displays")->as_u64(), 2u);
  const std::string view_id = opened->find("view_id")->as_string();
  const auto view = current_view_snapshot(core->away_access_state);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->view_id, view_id);
  EXPECT_EQ(view->phone_name, "Pixel");
  EXPECT_TRUE(core->presentation_on.load());

  // The same sealed request again is a replay.
  relay->send(open_request(6, 1));
  auto replay = frame_of("away_opened", 1);
  ASSERT_TRUE(replay.has_value());
  EXPECT_EQ(json::write(*replay), R"({"type":"away_opened","seq":6,"ok":false,"reason":"stale"})");

  relay->send(R"({"type":"away_close","view_id":")" + view_id + "\"}");
  auto closed = frame_of("away_closed");
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(json::write(*closed),
            R"({"type":"away_closed","view_id":")" + view_id + R"(","reason":"closed"})");
  EXPECT_FALSE(current_view_snapshot(core->away_access_state).has_value());
  EXPECT_FALSE(core->presentation_on.load());
  EXPECT_TRUE(logs.contains("event=away_open outcome=ok view_id=" + view_id + " seq=5"));
}

// What went into the simulated desktop as Unicode keys.
std::u16string typed_into(const SimDesktop& desk) {
  std::u16string out;
  for (const auto& e : desk.injected_events())
    if (e.type == InputEvent::Type::keyboard && !(e.flags & win32::keyeventf_keyup) &&
        (e.flags & win32::keyeventf_unicode))
      out.push_back(e.scan);
  return out;
}

TEST_F(AwayViewRoadTest, ThePhoneViewsTheScreenTapsAndTypes) {
  WindowRecord layer;
  layer.label = "layer";
  ASSERT_TRUE(shell->create_window(layer).has_value());  // the displays are read through it
  shell->manage(make_away_services(*shell, *core, std::make_shared<GradientGrabber>()));
  start_away_input(*shell, core);
  start();
  ASSERT_TRUE(frame_of("away_state").has_value()) << "welcomed";
  relay->send(R"({"type":"features","remote_access":true})");
  relay->send(open_request(5, 3));
  auto opened = frame_of("away_opened");
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(opened->find("ok")->as_bool()) << json::write(*opened);
  const std::string view_id = opened->find("view_id")->as_string();
  const std::string view = R"("view_id":")" + view_id + "\"";

  // A quarter of the screen, sealed with the key only this view shares.
  relay->send(R"({"type":"away_picture_ask","seq":1,)" + view +
              R"(,"display":0,"region":{"x":0,"y":0,"w":0.5,"h":0.5}})");
  auto picture = frame_of("away_picture");
  ASSERT_TRUE(picture.has_value());
  ASSERT_TRUE(picture->find("ok")->as_bool()) << json::write(*picture);
  EXPECT_EQ(picture->find("width")->as_u64(), 960u);
  EXPECT_EQ(picture->find("height")->as_u64(), 540u);
  EXPECT_EQ(picture->find("displays")->as_u64(), 1u);
  std::array<std::uint8_t, 16> view_nonce{};
  view_nonce.fill(3);
  const SecretKey view_key = derive_view_key(phone.pair_key, view_nonce, view_id).value();
  const auto jpeg =
      open_seal(view_key, picture_associated_data(view_id, 1), picture->find("nonce")->as_string(),
                picture->find("sealed")->as_string());
  ASSERT_TRUE(jpeg.has_value());
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);

  // This platform moves no pointer for the phone: the tap is counted as not
  // applied and, as every tap, not answered.
  relay->send(R"({"type":"away_tap",)" + view + R"(,"display":0,"x":0.5,"y":0.5,"kind":"click"})");
  relay->send(R"({"type":"away_text","seq":7,)" + view + R"(,"text":"hello\r\nworld"})");
  auto typed = frame_of("away_result");
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(json::write(*typed), R"({"type":"away_result","seq":7,"ok":true})");
  EXPECT_EQ(typed_into(*desk), u"hello world");
  EXPECT_TRUE(logs.contains("event=away_input kind=tap outcome=not_applied"));

  // Nor does it press keys or move windows for the phone.
  relay->send(R"({"type":"away_key","seq":8,)" + view + R"(,"key":"enter"})");
  relay->send(R"({"type":"window_do","seq":9,"action":"window.fill",)" + view + R"(,"display":0})");
  auto key = frame_of("away_result", 1);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(json::write(*key), R"({"type":"away_result","seq":8,"ok":false,"reason":"failed"})");
  auto window = frame_of("window_done");
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(json::write(*window), R"({"type":"window_done","seq":9,"ok":false,"reason":"failed"})");
  EXPECT_EQ(typed_into(*desk), u"hello world");
}

// Core's diagnostics store, where the view summaries go, emptied, for a known
// account (events are kept only for one).
std::shared_ptr<DiagStore> emptied_summary_store(Core& core) {
  if (!core.diag_store) core.diag_store = make_diag_store();
  auto store = core.diag_store;
  auto lock = store->state->lock();
  store->state->value.user_id = "u1";
  store->state->value.queue.clear();
  return store;
}

std::vector<std::string> ended_by_words(DiagStore& store) {
  std::vector<std::string> words;
  auto lock = store.state->lock();
  for (const auto& queued : store.state->value.queue)
    if (const auto* data = queued.event.find("data"))
      if (const auto* ended = data->find("ended_by")) words.push_back(ended->as_string());
  return words;
}

// The user removes the approved phone while its view is open: the view ends,
// and neither a new opening nor the old view's input or pictures get through.
TEST_F(AwayViewRoadTest, RemovingThePhoneEndsItsViewAndShutsItOut) {
  WindowRecord layer;
  layer.label = "layer";
  ASSERT_TRUE(shell->create_window(layer).has_value());
  shell->manage(make_away_services(*shell, *core, std::make_shared<GradientGrabber>()));
  start_away_input(*shell, core);
  auto bodies = std::make_shared<CommandBodies>();
  bodies->away = make_away_commands();
  shell->manage(bodies);
  shell->set_command_handler(invoke_handler);
  const auto summaries = emptied_summary_store(*core);
  start();
  ASSERT_TRUE(frame_of("away_state").has_value()) << "welcomed";
  relay->send(R"({"type":"features","remote_access":true})");
  relay->send(open_request(5, 4));
  auto opened = frame_of("away_opened");
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(opened->find("ok")->as_bool()) << json::write(*opened);
  const std::string view_id = opened->find("view_id")->as_string();
  const std::string view = R"("view_id":")" + view_id + "\"";

  const std::uint64_t generation = core->away_access_state.generation.load();
  auto removed =
      shell->invoke("away_phone_remove", json::Value::object({{"phoneId", phone.phone_id}}));
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_GT(core->away_access_state.generation.load(), generation);
  auto closed = frame_of("away_closed");
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(json::write(*closed),
            R"({"type":"away_closed","view_id":")" + view_id + R"(","reason":"removed"})");
  EXPECT_FALSE(current_view_snapshot(core->away_access_state).has_value());
  // A removal is summarised as ended by "other".
  EXPECT_EQ(ended_by_words(*summaries), std::vector<std::string>{"other"});

  relay->send(open_request(6, 5));
  auto reopened = frame_of("away_opened", 1);
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(json::write(*reopened),
            R"({"type":"away_opened","seq":6,"ok":false,"reason":"not_approved"})");
  relay->send(R"({"type":"away_text","seq":7,)" + view + R"(,"text":"hello"})");
  auto typed = frame_of("away_result");
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(json::write(*typed),
            R"({"type":"away_result","seq":7,"ok":false,"reason":"not_open"})");
  relay->send(R"({"type":"away_picture_ask","seq":8,)" + view + R"(,"display":0})");
  auto picture = frame_of("away_picture");
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(json::write(*picture),
            R"({"type":"away_picture","seq":8,)" + view + R"(,"ok":false,"reason":"not_open"})");
  EXPECT_TRUE(typed_into(*desk).empty());
}

}  // namespace
}  // namespace zuli
