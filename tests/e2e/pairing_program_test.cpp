// zuli-desktop as a child process, unpaired, against devrelay on loopback:
// the pairing view's commands arrive through the headless shell's control
// FIFO, the relay plays the phone on the wait socket, and once the pairing is
// allowed the relay link connects and dictation reaches the controller window,
// all in one run of the program.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "devrelay.hpp"
#include "json/json.hpp"
#include "pairing_routes.hpp"
#include "support/hang_bound.hpp"
#include "support/program_run.hpp"
#include "util/files.hpp"

namespace zuli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using devrelay::DevRelay;
using devrelay::Script;
using devrelay::Step;
using test_support::act_member;
using test_support::ProgramRun;
using test_support::read_trace;
using test_support::ScratchDir;
using ::testing::HasSubstr;

// Runs the program headless as a child process, with its home, config, data and secret file inside
// a scratch directory, and drives it by writing one JSON request per line into a FIFO. It then
// reads back what the program did from the shell's JSON-lines trace and from the frames and
// handshakes that devrelay recorded. The constructor must create the FIFO before launch, because
// the child is given its path and launch waits until the child opens it for reading. Each wait
// helper polls under a bound that only guards against a hang; the act waits also stop early once
// the child has exited, returning empty.
class PairingProgramTest : public ::testing::Test {
 protected:
  // The empty secrets object means no stored device, so the program starts unpaired.
  PairingProgramTest() {
    relay = DevRelay::start({}).value();
    fs::create_directories(dir.path / "home");
    EXPECT_TRUE(write_file(dir.path / "secrets.json", "{}").has_value());
    EXPECT_EQ(::mkfifo(control().c_str(), 0600), 0);
  }
  // Closes the write end that launch opened; it stays -1 if launch never succeeded.
  ~PairingProgramTest() override {
    if (fd >= 0) ::close(fd);
  }

  fs::path trace() const { return dir.path / "trace.jsonl"; }
  fs::path control() const { return dir.path / "control"; }

  void launch() {
    app = std::make_unique<ProgramRun>(
        dir.path, std::vector<std::string>{"--headless"},
        std::vector<std::string>{"HOME=" + (dir.path / "home").string(),
                                 "XDG_CONFIG_HOME=" + (dir.path / "config").string(),
                                 "XDG_DATA_HOME=" + (dir.path / "data").string(),
                                 "ZULI_LOG_STYLE=never", "ZULI_RELAY_URL=" + relay->base_url(),
                                 "ZULI_SHELL_TRACE=" + trace().string(),
                                 "ZULI_SHELL_CONTROL=" + control().string(),
                                 "ZULI_SECRET_FILE=" + (dir.path / "secrets.json").string()});
    // The FIFO has a reader once the shell is built.
    test_support::eventually(
        [&] {
          // Opening a FIFO write-only with O_NONBLOCK fails while nobody reads it, so retrying
          // every 5 ms waits for the shell to open its end. The loop also ends once the child has
          // exited, so a dead program fails at the ASSERT with its stderr.
          fd = ::open(control().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          return fd >= 0 || !app->running();
        },
        test_support::kProgramWait, 5ms);
    ASSERT_GE(fd, 0) << app->err();
  }

  void request(const std::string& line) {
    // The shell takes one request per line, so the newline is what ends the request; a short write
    // fails the test.
    const std::string text = line + "\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Waits until an act of the trace matches; bounded only against a hang.
  std::optional<json::Value> wait_act(const std::function<bool(const json::Value&)>& match) {
    // Stays empty if the child exits or the bound runs out, which callers turn into a failed
    // ASSERT.
    std::optional<json::Value> found;
    test_support::eventually(
        [&] {
          // The whole trace is reread on each poll, so a match can be an act written at any time
          // since launch, not only since this call.
          for (const auto& act : read_trace(trace()))
            if (match(act)) {
              found = act;
              return true;
            }
          return !app->running();
        },
        test_support::kProgramWait, 10ms);
    return found;
  }
  std::optional<json::Value> wait_event(std::string_view window, std::string_view event,
                                        std::string_view payload_part = "") {
    // An empty payload_part matches any payload, since find of an empty string returns 0.
    return wait_act([&](const json::Value& act) {
      return act_member(act, "act") == "event" && act_member(act, "window") == window &&
             act_member(act, "event") == event &&
             act_member(act, "payload").find(payload_part) != std::string::npos;
    });
  }
  std::optional<json::Value> wait_result(int id) {
    // Ids are compared as text, so id 3 matches a member that reads "3".
    return wait_act([&](const json::Value& act) {
      return act_member(act, "act") == "command_result" &&
             act_member(act, "id") == std::to_string(id);
    });
  }
  bool wait_frame(std::string_view part) {
    return test_support::eventually(
        [&] {
          // Unlike wait_act, this does not watch whether the child is still running; only the
          // bound ends a wait for a frame that never comes.
          for (const auto& frame : relay->frames())
            if (frame.text.find(part) != std::string::npos) return true;
          return false;
        },
        test_support::kProgramWait, 10ms);
  }

  // Declared first, so it is destroyed after app and relay, whose members are torn down in reverse
  // order.
  ScratchDir dir;
  std::unique_ptr<DevRelay> relay;
  std::unique_ptr<ProgramRun> app;
  int fd = -1;
};

TEST_F(PairingProgramTest, PairsFromTheWindowAndConnectsWithoutARestart) {
  // The wait socket: the phone asks, the desktop decides, the relay answers.
  relay->push_script(Script::of(
      {Step::send(devrelay::pair_request_text("me@example.com", "Pixel 9")), Step::wait_frames(1),
       Step::send(devrelay::pair_result_text(true, "desk-1", "device-token-9"))}));
  // The phone's script is pushed before launch, so it is in place before the program can open the
  // wait socket.
  launch();
  ASSERT_TRUE(wait_act([](const json::Value& act) {
    return act_member(act, "act") == "window_created" && act_member(act, "label") == "main";
  })) << app->err();
  // Showing the pairing window alone must not connect to the relay.
  EXPECT_EQ(relay->connections(), 0u);

  request(R"({"request":"command","name":"is_paired","id":1})");
  // Both requests go out before either result is awaited; results are matched by id, so their
  // order in the trace does not matter.
  request(R"({"request":"command","name":"start_pairing","id":2})");
  auto paired_before = wait_result(1);
  ASSERT_TRUE(paired_before) << app->err();
  EXPECT_EQ(act_member(*paired_before, "value"), "false");
  auto started = wait_result(2);
  ASSERT_TRUE(started) << app->err();
  EXPECT_EQ(act_member(*started, "ok"), "true") << act_member(*started, "error");
  EXPECT_THAT(act_member(*started, "value"), HasSubstr(R"("qr":"zuli://pair?s=s-1")"));

  ASSERT_TRUE(wait_event("main", "pair-request", R"("phone_name":"Pixel 9")")) << app->err();
  // The name is sent with spaces around it, and the frame expected on the relay carries "My desk",
  // so the decision reaches the relay trimmed.
  request(
      R"({"request":"command","name":"decide_pairing","args":{"allow":true,"name":"  My desk  "},"id":3})");
  auto decided = wait_result(3);
  ASSERT_TRUE(decided) << app->err();
  // decide_pairing answers with no value; the outcome arrives later as the paired event.
  EXPECT_EQ(act_member(*decided, "value"), "null");
  EXPECT_TRUE(wait_frame(R"({"type":"decide","allow":true,"name":"My desk"})"));

  ASSERT_TRUE(wait_event("main", "paired")) << app->err();
  // After pairing, the main window closes and the controller reports the link.
  ASSERT_TRUE(wait_act([](const json::Value& act) {
    return act_member(act, "act") == "window_closed" && act_member(act, "label") == "main";
  }));
  ASSERT_TRUE(wait_event("controller", "relay-status", R"("state":"connected")")) << app->err();
  EXPECT_TRUE(wait_frame(R"("device_token":"device-token-9")"));
  // The connection that carried the token was opened on /ws. Other requests
  // (the link's /improve refresh) may come before or after it.
  std::optional<std::size_t> link_conn;
  // If several frames carried the token, the last one's connection is kept.
  for (const auto& frame : relay->frames())
    if (frame.text.find(R"("device_token":"device-token-9")") != std::string::npos)
      link_conn = frame.conn;
  ASSERT_TRUE(link_conn);
  std::string link_target;
  // A handshake and a frame belong together when they share the same connection number.
  for (const auto& handshake : relay->handshakes())
    if (handshake.conn == *link_conn) link_target = handshake.target;
  EXPECT_EQ(link_target, "/ws");

  relay->send(R"({"type":"utt_started","utt_id":"u1"})");
  EXPECT_TRUE(wait_event("controller", "relay-message", R"("type":"utt_started")")) << app->err();

  request(R"({"request":"command","name":"is_paired","id":4})");
  auto paired_after = wait_result(4);
  ASSERT_TRUE(paired_after);
  EXPECT_EQ(act_member(*paired_after, "value"), "true");
  // The token and the phone's name must have been written to the secret file named in
  // ZULI_SECRET_FILE.
  auto secrets = read_file(dir.path / "secrets.json");
  ASSERT_TRUE(secrets);
  EXPECT_THAT(*secrets, HasSubstr("device-token-9"));
  EXPECT_THAT(*secrets, HasSubstr("Pixel 9"));

  request(R"({"request":"exit","code":0})");
  EXPECT_EQ(app->wait(), 0) << app->err();
  EXPECT_THAT(app->err(), HasSubstr("pairing session s-1 started"));
  // The program's stderr names the session but never the device token.
  EXPECT_THAT(app->err(), ::testing::Not(HasSubstr("device-token-9")));
}

// A stored empty token is no token: the program opens the pairing window,
// answers that it is not paired and starts a pairing session; no link starts.
TEST_F(PairingProgramTest, AnEmptyStoredTokenCountsAsUnpaired) {
  // Overwrites the "{}" written by the constructor, before the program reads it at launch.
  ASSERT_TRUE(write_file(dir.path / "secrets.json", R"({"device_token":""})"));
  launch();
  ASSERT_TRUE(wait_act([](const json::Value& act) {
    return act_member(act, "act") == "window_created" && act_member(act, "label") == "main";
  })) << app->err();

  request(R"({"request":"command","name":"is_paired","id":1})");
  request(R"({"request":"command","name":"start_pairing","id":2})");
  auto paired = wait_result(1);
  ASSERT_TRUE(paired) << app->err();
  EXPECT_EQ(act_member(*paired, "value"), "false");
  auto started = wait_result(2);
  ASSERT_TRUE(started) << app->err();
  EXPECT_EQ(act_member(*started, "ok"), "true") << act_member(*started, "error");
  EXPECT_THAT(act_member(*started, "value"), HasSubstr(R"("qr":"zuli://pair?s=s-1")"));

  request(R"({"request":"exit","code":0})");
  EXPECT_EQ(app->wait(), 0) << app->err();
  // Other connections, such as the pairing wait socket, may exist; only a handshake at /ws would
  // show that the link started.
  for (const auto& handshake : relay->handshakes()) EXPECT_NE(handshake.target, "/ws");
}

}  // namespace
}  // namespace zuli
