// Remote access in one process: devrelay plays an approved phone whose keys
// the test made, the desktop's key and approved-phones entries are seeded in
// a memory credential store, and the relay's features put remote access in
// force (the test hook). The phone opens a sealed view, sees away_opened with
// a view id, and closes it again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "approved_phones/approved_phones.hpp"
#include "away_access/away_access.hpp"
#include "away_crypto/away_keys.hpp"
#include "away_crypto/encoding.hpp"
#include "away_crypto/labels.hpp"
#include "away_crypto/primitives.hpp"
#include "away_host/away_host.hpp"
#include "commands/core_hooks.hpp"
#include "commands/core_loop.hpp"
#include "connection/relay_link.hpp"
#include "core/core.hpp"
#include "credentials/credentials.hpp"
#include "credentials/memory_store.hpp"
#include "devrelay.hpp"
#include "json/json.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"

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

class AwayViewRoadTest : public ::testing::Test {
 protected:
  AwayViewRoadTest() {
    relay = DevRelay::start({}).value();
    secrets->put("device_token", "device-token-1");
    auto credentials = std::make_shared<CredentialStore>(secrets);
    core = make_core(relay->base_url(),
                     CoreServices{.platform = nullptr,
                                  .pointer_smoothing = nullptr,
                                  .http = nullptr,
                                  .credentials = credentials,
                                  .phone_store = credentials->secret_store(kAwayPhones)})
               .value();

    // The desktop's key and the phone it approved earlier.
    auto mac_key = credentials->secret_store(kAwayMacKey);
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

    HeadlessOptions options;
    options.dirs = AppDirs{root_.path() / "config", root_.path() / "data"};
    shell = std::make_unique<HeadlessShell>(options);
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

  void start() {
    RelayStartOptions options;
    options.runtime = &runtime;
    options.timings.backoff_first = 20ms;
    options.away_link_lost = [this](Core&) { core_hooks(*shell).away->link_lost(); };
    options.run_core_loop = core_loop_starter(
        *shell, CoreLoopOptions{.tick_period = 20ms,
                                .clock = system_clock(),
                                .runtime = &runtime,
                                .os_version = [] { return std::string("10.0.19045"); },
                                .refresh_improve = [] {}});
    start_relay(core, options);
  }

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

  // The first frame from the desktop of this type, waiting for it; the
  // deadline only bounds a hang.
  std::optional<json::Value> frame_of(std::string_view type, std::size_t skip = 0) {
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(2ms)) {
      std::size_t seen = 0;
      for (const auto& frame : relay->frames()) {
        auto value = json::parse(frame.text);
        if (!value) continue;
        if (const auto* t = value->find("type"); t && t->as_string() == type && seen++ == skip)
          return *value;
      }
    }
    return std::nullopt;
  }

  test_support::TempDir root_{"zuli-away"};
  log::Capture logs;
  std::unique_ptr<DevRelay> relay;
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

}  // namespace
}  // namespace zuli
