// The opt-in against the loopback relay, over the real HTTP client.
#include "devrelay.hpp"
#include "fake_improve_ui.hpp"
#include "http/http_client.hpp"
#include "improve/improve.hpp"
#include "improve_route.hpp"
#include "json/json.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>

namespace zuli {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Starts a real development relay for each test and builds the environment over the real HTTP
// client, with a fixed token, English and a FakeUi, so requests travel over loopback.
class ImproveRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = devrelay::DevRelay::start({});
    ASSERT_TRUE(started) << started.error();
    relay_ = std::move(*started);
    auto http = make_http_client();
    ASSERT_TRUE(http) << http.error();
    env_ = ImproveEnv{
        .relay_url = relay_->base_url(),
        .http = *http,
        .device_token = [] { return std::optional<std::string>("tok-7"); },
        .language_is_korean = [] { return false; },
        .ui = ui_,
    };
  }
  // Runs the tasks started so far to their end.
  void run() {
    // An io_context that has run out of work stays stopped, so without restart a second run would
    // return at once.
    io_.restart();
    io_.run();
  }
  // Starts the read on io_ without waiting for it; run then carries it to its end.
  void start_read() { refresh_improve_offer(io_.get_executor(), env_); }
  void start_write(bool allow, std::optional<ImproveOutcome>& outcome) {
    // The completion handler writes through a reference, so outcome must outlive the run that
    // finishes the write.
    asio::co_spawn(io_, set_improve_choice(env_, allow),
                   [&outcome](std::exception_ptr, ImproveOutcome o) { outcome = o; });
  }

  asio::io_context io_;
  std::unique_ptr<devrelay::DevRelay> relay_;
  std::shared_ptr<FakeUi> ui_ = std::make_shared<FakeUi>();
  ImproveEnv env_;
};

// Against a fresh relay, the read enables the item unchecked and the write then turns it on. The
// relay's call log shows that both requests carried the device header and that only the PUT
// carried a JSON body.
TEST_F(ImproveRelayTest, ReadAndWriteCarryTheDeviceHeaderAndTheBody) {
  start_read();
  run();
  EXPECT_TRUE(ui_->enabled);
  EXPECT_FALSE(ui_->checked);

  std::optional<ImproveOutcome> outcome;
  start_write(true, outcome);
  run();
  EXPECT_EQ(outcome, ImproveOutcome::Ok);
  EXPECT_TRUE(ui_->checked);
  EXPECT_TRUE(relay_->improve().on());

  auto calls = relay_->improve().calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "GET");
  EXPECT_EQ(calls[0].authorization, "Device tok-7");
  EXPECT_EQ(calls[0].body, "");
  EXPECT_EQ(calls[1].method, "PUT");
  EXPECT_EQ(calls[1].authorization, "Device tok-7");
  EXPECT_EQ(calls[1].content_type, "application/json");
  EXPECT_EQ(
      calls[1].body,
      R"({"choice":"on","locale":"en","policy_version":"2026-12-01","surface":"desktop_settings"})");
}

TEST_F(ImproveRelayTest, ScriptedRepliesAndALateRead) {
  // A scripted 404 answers the first read, which disables the tray item.
  relay_->improve().push_reply({.status = 404, .body = "{}"});
  start_read();
  run();
  EXPECT_FALSE(ui_->enabled);

  // A slow read that a write overtakes is dropped when it answers.
  relay_->improve().push_reply({.status = 200, .body = R"({"on":false})", .delay = 300ms});
  // Replies are used in order: the read gets the off reply, held for 300 ms, and the write that
  // follows gets the on reply.
  relay_->improve().push_reply({.status = 200, .body = R"({"on":true})"});
  start_read();
  io_.restart();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Runs handlers one at a time until the relay has recorded the second call, giving up after 5 s,
  // so the write starts while the read is still held.
  while (relay_->improve().calls().size() < 2 && std::chrono::steady_clock::now() < deadline)
    io_.run_one_for(50ms);  // until the relay holds the read
  ASSERT_EQ(relay_->improve().calls().size(), 2u);
  std::optional<ImproveOutcome> outcome;
  start_write(true, outcome);
  run();
  EXPECT_EQ(outcome, ImproveOutcome::Ok);
  EXPECT_TRUE(ui_->enabled);
  EXPECT_TRUE(ui_->checked) << "the late read's {\"on\":false} is not applied";
}

}  // namespace
}  // namespace zuli
