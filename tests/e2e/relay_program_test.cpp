// zuli-desktop as a child process against devrelay on loopback: started with
// a stored device token it connects, the phone's dictation reaches the
// controller window, do_insert is answered, and 4410 signs it out; word ids
// of any length from the phone keep its frames and files small.
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "devrelay.hpp"
#include "json/json.hpp"
#include "support/hang_bound.hpp"
#include "support/program_run.hpp"
#include "util/files.hpp"

namespace zuli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using devrelay::DevRelay;
using devrelay::Step;
using test_support::act_member;
using test_support::ProgramRun;
using test_support::read_trace;
using test_support::ScratchDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class RelayProgramTest : public ::testing::Test {
 protected:
  RelayProgramTest() {
    relay = DevRelay::start({}).value();
    fs::create_directories(dir.path / "home");
    EXPECT_TRUE(write_file(dir.path / "secrets.json",
                           R"({"device_id":"desk-1","device_token":"device-token-1"})")
                    .has_value());
  }

  void launch(std::vector<std::string> more_env = {}) {
    std::vector<std::string> env{"HOME=" + (dir.path / "home").string(),
                                 "XDG_CONFIG_HOME=" + (dir.path / "config").string(),
                                 "XDG_DATA_HOME=" + (dir.path / "data").string(),
                                 "ZULI_LOG_STYLE=never",
                                 "ZULI_RELAY_URL=" + relay->base_url(),
                                 "ZULI_SHELL_TRACE=" + trace().string(),
                                 "ZULI_SECRET_FILE=" + (dir.path / "secrets.json").string()};
    env.insert(env.end(), more_env.begin(), more_env.end());
    app = std::make_unique<ProgramRun>(dir.path, std::vector<std::string>{"--headless"},
                                       std::move(env));
  }
  fs::path trace() const { return dir.path / "trace.jsonl"; }

  // The payloads of one event to one window, in order.
  std::vector<std::string> payloads(std::string_view window, std::string_view event) {
    std::vector<std::string> out;
    for (const auto& act : read_trace(trace()))
      if (act_member(act, "act") == "event" && act_member(act, "window") == window &&
          act_member(act, "event") == event)
        out.push_back(act_member(act, "payload"));
    return out;
  }
  // Waits until the event with this payload reached the window.
  bool wait_payload(std::string_view window, std::string_view event, std::string_view payload) {
    bool seen = false;
    test_support::eventually(
        [&] {
          for (const auto& p : payloads(window, event))
            if (p == payload) seen = true;
          return seen || !app->running();
        },
        test_support::kProgramWait, 10ms);
    return seen;
  }
  bool wait_frame_text(std::string_view text) {
    return test_support::eventually(
        [&] {
          for (const auto& frame : relay->frames())
            if (frame.text == text) return true;
          return false;
        },
        test_support::kProgramWait, 10ms);
  }

  ScratchDir dir;
  std::unique_ptr<DevRelay> relay;
  std::unique_ptr<ProgramRun> app;
};

TEST_F(RelayProgramTest, ConnectsWithTheStoredTokenAndCarriesAnUtteranceToTheController) {
  launch();
  ASSERT_TRUE(wait_payload("controller", "relay-status", R"({"state":"connected","code":null})"))
      << app->err();
  ASSERT_FALSE(relay->handshakes().empty());
  EXPECT_EQ(relay->handshakes()[0].target, "/ws");
  EXPECT_THAT(relay->frames()[0].text, HasSubstr(R"("device_token":"device-token-1")"));
  // This desktop has no way to type into other applications: the link's start
  // asked for the permission, and the log says why nothing will be typed.
  EXPECT_THAT(app->err(), HasSubstr("accessibility: this desktop offers no way to type"));

  relay->send(R"({"type":"utt_started","utt_id":"u1"})");
  relay->send(
      R"({"type":"live_view","utt_id":"u1","rev":1,"frozen":"hi","window":"","raw_tail":"","flags":[]})");
  relay->send(
      R"({"type":"preview","utt_id":"u1","original":"hi","polished":"Hi.","polished_ok":true,"flags":[]})");
  relay->send(R"({"type":"do_insert","utt_id":"u1","text":"Hi."})");
  ASSERT_TRUE(
      wait_payload("controller", "relay-message", R"({"ok":true,"type":"inserted","utt_id":"u1"})"))
      << app->err();
  std::vector<std::string> types;
  for (const auto& payload : payloads("controller", "relay-message"))
    types.push_back(json::parse(payload)->find("type")->as_string());
  EXPECT_THAT(types, ElementsAre("utt_started", "live_view", "preview", "do_insert", "inserted"));
  EXPECT_TRUE(wait_frame_text(R"({"type":"inserted","utt_id":"u1","ok":true})"));

  // The relay refuses the device for good: rejected, then signed out.
  relay->act(Step::close(4410));
  ASSERT_TRUE(wait_payload("controller", "unpaired", "null")) << app->err();
  EXPECT_EQ(payloads("controller", "relay-status").back(), R"({"state":"rejected","code":4410})");
  EXPECT_TRUE(wait_payload("main", "unpaired", "null"));
  auto secrets = read_file(dir.path / "secrets.json");
  ASSERT_TRUE(secrets.has_value());
  EXPECT_THAT(*secrets, ::testing::Not(HasSubstr("device_token")));
  EXPECT_THAT(app->err(), ::testing::Not(HasSubstr("device-token-1")));
}

// A phone that names word ids of 300 KB: they are not counted, so the
// term_hint of the next utterance, and of the first one after a reconnect,
// stays small, every frame the desktop sends stays within 64 KiB, the
// word-use file stays small, and sign-out removes it.
TEST_F(RelayProgramTest, LongWordIdsFromThePhoneKeepEveryFrameAndTheWordUseFileSmall) {
  launch();
  ASSERT_TRUE(wait_payload("controller", "relay-status", R"({"state":"connected","code":null})"))
      << app->err();
  auto hints = [&] {
    std::vector<std::string> out;
    for (const auto& frame : relay->frames())
      if (frame.text.starts_with(R"({"type":"term_hint")")) out.push_back(frame.text);
    return out;
  };
  auto wait_hints = [&](std::size_t count) {
    return test_support::eventually([&] { return hints().size() >= count || !app->running(); },
                                    test_support::kProgramWait, 10ms) &&
           hints().size() >= count;
  };
  relay->send(R"({"type":"utt_started","utt_id":"u1"})");
  ASSERT_TRUE(wait_hints(1)) << app->err();
  for (int i = 0; i < 15; ++i)
    relay->send(fmt::format(R"({{"type":"utt_words","utt_id":"u1","word_ids":["w1","{}"]}})",
                            std::string(300'000, static_cast<char>('a' + i))));
  relay->send(R"({"type":"utt_started","utt_id":"u2"})");
  ASSERT_TRUE(wait_hints(2)) << app->err();

  // A new connection forgets the hint handed out: the first utterance gets it again.
  auto caps_conn = [&]() -> std::size_t {
    std::size_t conn = 0;
    for (const auto& frame : relay->frames())
      if (frame.text.starts_with(R"({"type":"caps")")) conn = frame.conn;
    return conn;
  };
  const std::size_t first = caps_conn();
  relay->act(Step::close(1011));
  ASSERT_TRUE(test_support::eventually([&] { return caps_conn() != first || !app->running(); },
                                       test_support::kProgramWait, 10ms) &&
              caps_conn() != first)
      << app->err();
  relay->send(R"({"type":"utt_started","utt_id":"u3"})");
  ASSERT_TRUE(wait_hints(3)) << app->err();
  std::size_t over = 0;
  for (const auto& frame : relay->frames()) {
    EXPECT_LE(frame.text.size(), std::size_t{64} << 10) << frame.text.substr(0, 100);
    if (frame.text.size() > (std::size_t{64} << 10)) ++over;
  }
  ASSERT_EQ(over, 0u);
  EXPECT_THAT(hints(), ElementsAre(R"({"type":"term_hint","word_ids":[]})",
                                   R"({"type":"term_hint","word_ids":["w1"]})",
                                   R"({"type":"term_hint","word_ids":["w1"]})"));

  // The file holds the one short id (the data folder's layout is the shell's).
  fs::path file;
  ASSERT_TRUE(test_support::eventually(
      [&] {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(dir.path / "data", ec), end; !ec && it != end;
             it.increment(ec))
          if (it->path().filename() == "word-use.json") file = it->path();
        return !file.empty() &&
               read_file(file).value_or("").find(R"("w1":15)") != std::string::npos;
      },
      test_support::kProgramWait, 10ms))
      << (file.empty() ? std::string("no word-use.json") : read_file(file).value_or(""));
  EXPECT_LT(fs::file_size(file), 1024u);

  // The relay refuses the device for good: sign-out removes the file.
  relay->act(Step::close(4410));
  EXPECT_TRUE(test_support::eventually([&] { return !fs::exists(file); },
                                       test_support::kProgramWait, 10ms));
}

TEST_F(RelayProgramTest, WithoutAStoredTokenOpensThePairingWindowAndNeverConnects) {
  ASSERT_TRUE(write_file(dir.path / "secrets.json", "{}").has_value());
  const fs::path control = dir.path / "control";
  ASSERT_EQ(::mkfifo(control.c_str(), 0600), 0);
  launch({"ZULI_SHELL_CONTROL=" + control.string()});
  bool main_created = false;
  test_support::eventually(
      [&] {
        for (const auto& act : read_trace(trace()))
          if (act_member(act, "act") == "window_created" && act_member(act, "label") == "main")
            main_created = true;
        return main_created || !app->running();
      },
      test_support::kProgramWait, 10ms);
  EXPECT_TRUE(main_created) << app->err();

  // Over the program's whole run, up to an orderly exit, it never reached the
  // relay: the link was not started (its start would have asked for the
  // accessibility permission, which this desktop answers with a log line).
  int fd = -1;
  test_support::eventually(
      [&] {
        fd = ::open(control.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0 || !app->running();
      },
      test_support::kProgramWait, 5ms);
  ASSERT_GE(fd, 0) << app->err();
  const std::string exit_request = R"({"request":"exit","code":0})"
                                   "\n";
  EXPECT_EQ(::write(fd, exit_request.data(), exit_request.size()),
            static_cast<ssize_t>(exit_request.size()));
  ::close(fd);
  EXPECT_EQ(app->wait(), 0) << app->err();
  EXPECT_EQ(relay->connections(), 0u);
  EXPECT_THAT(app->err(), ::testing::Not(HasSubstr("accessibility: this desktop offers no way")));
}

}  // namespace
}  // namespace zuli
