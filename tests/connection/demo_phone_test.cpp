#include "demo_phone.hpp"
#include "json/json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace zuli::devrelay {
namespace {

using namespace std::chrono_literals;

// What the phone did, in order: "send <conn> <text>" and "close <conn> <code>".
struct Recorded {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> acts;

  DemoPhone::Actions actions() {
    return {.send =
                [this](std::size_t conn, std::string text) {
                  add("send " + std::to_string(conn) + " " + text);
                  return true;
                },
            .close =
                [this](std::size_t conn, std::uint16_t code) {
                  add("close " + std::to_string(conn) + " " + std::to_string(code));
                  return true;
                }};
  }
  void add(std::string act) {
    {
      std::lock_guard guard(lock);
      acts.push_back(std::move(act));
    }
    changed.notify_all();
  }
  // Waits (bounding a hang only) until at least n acts were recorded.
  std::vector<std::string> wait(std::size_t n) {
    std::unique_lock guard(lock);
    changed.wait_for(guard, 20s, [&] { return acts.size() >= n; });
    return acts;
  }
};

json::Value frame(int conn, std::string text) {
  return json::Value::object({{"event", "frame"}, {"conn", conn}, {"text", std::move(text)}});
}

// The relay tells of a pairing socket twice: when its upgrade request is read
// and when the upgrade is answered. Only then can a frame reach the desktop.
void pairing_socket_opens(DemoPhone& phone, int conn) {
  phone.on_event(json::Value::object(
      {{"event", "handshake"}, {"conn", conn}, {"target", "/pair/wait/s-1?k=k-1"}}));
  phone.on_event(json::Value::object(
      {{"event", "accepted"}, {"conn", conn}, {"target", "/pair/wait/s-1?k=k-1"}}));
}

TEST(DemoPhone, PairsWhenAllowedThenWelcomesAndDictates) {
  Recorded recorded;
  DemoPhone phone(recorded.actions(), 10ms);
  pairing_socket_opens(phone, 1);
  phone.on_event(frame(1, R"({"type":"decide","allow":true,"name":"Desk"})"));
  auto acts = recorded.wait(3);
  ASSERT_GE(acts.size(), 3u);
  EXPECT_EQ(
      acts[0],
      R"(send 1 {"type":"pair_request","email":"you@example.com","phone_name":"Demo phone"})");
  EXPECT_EQ(
      acts[1],
      R"(send 1 {"type":"pair_result","allowed":true,"device_id":"demo-desk","device_token":"demo-device-token"})");
  EXPECT_EQ(acts[2], "close 1 1000");

  phone.on_event(frame(2, R"({"type":"hello","device_id":"demo-desk"})"));
  acts = recorded.wait(4 + 5);
  ASSERT_GE(acts.size(), 9u);
  EXPECT_EQ(acts[3], R"(send 2 {"type":"welcome","role":"desktop","user_id":"demo"})");
  const std::vector<std::string> types = {"utt_started", "live_view", "live_view", "preview",
                                          "do_insert"};
  for (std::size_t i = 0; i < types.size(); ++i) {
    ASSERT_TRUE(acts[4 + i].starts_with("send 2 ")) << acts[4 + i];
    auto message = json::parse(std::string_view(acts[4 + i]).substr(7));
    ASSERT_TRUE(message) << acts[4 + i];
    EXPECT_EQ(message->find("type")->as_string(), types[i]);
    EXPECT_EQ(message->find("utt_id")->as_string(), "demo-1");
  }
  phone.stop();
}

TEST(DemoPhone, ADenialIsAnsweredAsDenied) {
  Recorded recorded;
  DemoPhone phone(recorded.actions(), 10ms);
  pairing_socket_opens(phone, 1);
  phone.on_event(frame(1, R"({"type":"decide","allow":false})"));
  auto acts = recorded.wait(3);
  ASSERT_GE(acts.size(), 3u);
  EXPECT_EQ(acts[1], R"(send 1 {"type":"pair_result","allowed":false})");
}

// A request sent on the upgrade request alone would reach no connection, or
// whichever other one happened to be open; the answer to a decision goes to the
// pairing socket even when a newer connection is open.
TEST(DemoPhone, ActsOnlyOnTheAcceptedPairingSocket) {
  Recorded recorded;
  DemoPhone phone(recorded.actions(), 1h);
  phone.on_event(json::Value::object(
      {{"event", "handshake"}, {"conn", 3}, {"target", "/pair/wait/s-1?k=k-1"}}));
  phone.on_event(json::Value::object({{"event", "accepted"}, {"conn", 2}, {"target", "/ws"}}));
  phone.on_event(json::Value::object(
      {{"event", "accepted"}, {"conn", 3}, {"target", "/pair/wait/s-1?k=k-1"}}));
  phone.on_event(json::Value::object({{"event", "accepted"}, {"conn", 4}, {"target", "/ws"}}));
  phone.on_event(frame(3, R"({"type":"decide","allow":true})"));
  auto acts = recorded.wait(3);
  ASSERT_EQ(acts.size(), 3u);
  EXPECT_TRUE(acts[0].starts_with(R"(send 3 {"type":"pair_request")")) << acts[0];
  EXPECT_TRUE(acts[1].starts_with(R"(send 3 {"type":"pair_result")")) << acts[1];
  EXPECT_EQ(acts[2], "close 3 1000");
}

}  // namespace
}  // namespace zuli::devrelay
