// Runs the real zuli-desktop with the headless shell, drives it through its
// control FIFO and reads its trace, exit code and log.
#include "json/json.hpp"
#include "support/hang_bound.hpp"
#include "support/program_run.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zuli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::act_member;
using test_support::ProgramRun;
using test_support::read_trace;
using test_support::ScratchDir;
using ::testing::HasSubstr;
using ::testing::Not;

// True if any act has "act" equal to kind and, when label is non-empty, "label" equal to label; an
// empty label matches any act of that kind.
bool has_act(const std::vector<json::Value>& acts, std::string_view kind,
             std::string_view label = {}) {
  for (const auto& act : acts)
    if (act_member(act, "act") == kind && (label.empty() || act_member(act, "label") == label))
      return true;
  return false;
}

TEST(HeadlessApp, StartsDrivenThroughItsControlFifoAndExitsWithTheRequestedCode) {
  ScratchDir dir;
  fs::path trace = dir.path / "trace.jsonl";
  fs::path control = dir.path / "control";
  // The FIFO exists before the program starts, so the program finds it at the path given in
  // ZULI_SHELL_CONTROL.
  ASSERT_EQ(::mkfifo(control.c_str(), 0600), 0);
  fs::create_directories(dir.path / "home");
  // HOME, the XDG dirs and the secret file all lie in the scratch dir. The relay URL carries user
  // info and trailing slashes, so the log checks below can show it reduced and with the password
  // left out.
  ProgramRun app(
      dir.path, {"--headless"},
      {"HOME=" + (dir.path / "home").string(), "XDG_CONFIG_HOME=" + (dir.path / "config").string(),
       "XDG_DATA_HOME=" + (dir.path / "data").string(), "ZULI_LOG_STYLE=never",
       "ZULI_RELAY_URL=https://someone:pw@relay.example///", "ZULI_SHELL_TRACE=" + trace.string(),
       "ZULI_SHELL_CONTROL=" + control.string(),
       "ZULI_SECRET_FILE=" + (dir.path / "secrets.json").string()});

  // The FIFO has a reader once the shell is built.
  int fd = -1;
  test_support::eventually(
      [&] {
        // Under POSIX, a non-blocking write-only open of a FIFO fails until a reader has it open,
        // so this polls; it also stops once the program has exited.
        fd = ::open(control.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0 || !app.running();
      },
      test_support::kProgramWait, 5ms);
  ASSERT_GE(fd, 0) << app.err();
  // Requests are sent only after the trace shows run_event.
  test_support::eventually(
      [&] { return has_act(read_trace(trace), "run_event") || !app.running(); },
      test_support::kProgramWait, 5ms);

  // Closing "bubble" only hides it, while "main" really closes. Commands carry ids 1 to 6: "fr" is
  // refused by set_language, "Is_paired" differs in case and is unknown, and the final exit asks
  // for code 4.
  std::string requests =
      R"({"request":"close","label":"bubble"})"
      "\n"
      R"({"request":"close","label":"main"})"
      "\n"
      R"({"request":"command","name":"is_paired","id":1})"
      "\n"
      R"({"request":"command","name":"set_language","args":{"choice":"en"},"id":2})"
      "\n"
      R"({"request":"command","name":"set_language","args":{"choice":"fr"},"id":3})"
      "\n"
      R"({"request":"command","name":"send_message","args":{"msg":{"type":"review","utt_id":"u1","action":"accept"}},"id":4})"
      "\n"
      R"({"request":"command","name":"send_message","args":{"msg":{"type":"slide_screen_next"}},"id":5})"
      "\n"
      R"({"request":"command","name":"Is_paired","id":6})"
      "\n"
      R"({"request":"exit","code":4})"
      "\n";
  // The whole batch goes in one write, which must be written completely.
  ASSERT_EQ(::write(fd, requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
  auto code = app.wait();
  ::close(fd);
  ASSERT_TRUE(code.has_value()) << app.err();
  EXPECT_EQ(*code, 4);

  auto acts = read_trace(trace);
  // Configured in order: the updater and notification plug-ins, then Core.
  ASSERT_GE(acts.size(), 3u);
  EXPECT_EQ(act_member(acts[0], "what"), "updater_plugin");
  EXPECT_EQ(act_member(acts[1], "what"), "notification_plugin");
  EXPECT_EQ(act_member(acts[2], "type"), "zuli::Core");
  int created = 0;
  for (const auto& act : acts)
    if (act_member(act, "act") == "window_created") ++created;
  EXPECT_EQ(created, 11);  // the ten fixed windows and the pairing window
  EXPECT_TRUE(has_act(acts, "window_hidden", "bubble"));
  EXPECT_FALSE(has_act(acts, "window_closed", "bubble"));
  EXPECT_TRUE(has_act(acts, "window_closed", "main"));
  EXPECT_TRUE(has_act(acts, "command_result"));
  // Every command is answered, each once.
  std::vector<std::string> answers;
  // Each command_result yields its value when ok is the boolean true, and otherwise its error; a
  // missing member prints "?".
  for (const auto& act : acts) {
    if (act_member(act, "act") != "command_result") continue;
    const json::Value* ok = act.find("ok");
    const json::Value* answer =
        ok && ok->is_bool() && ok->as_bool() ? act.find("value") : act.find("error");
    answers.push_back(act_member(act, "name") + " " + (answer ? json::write(*answer) : "?"));
  }
  // Six commands, so exactly six answers, in the order of their ids.
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[0], "is_paired false");
  EXPECT_THAT(answers[1], HasSubstr(R"(set_language {)"));
  EXPECT_THAT(answers[2], HasSubstr("unknown variant `fr`"));
  EXPECT_EQ(answers[3], "send_message null");  // accepted; no link runs, so it is dropped
  EXPECT_EQ(answers[4], R"(send_message "this message type cannot be sent from the UI")");
  EXPECT_EQ(answers[5], R"(Is_paired "Command Is_paired not found")");
  EXPECT_TRUE(has_act(acts, "event_all"));  // "language-changed" to every window
  // The exit act is the last thing in the trace.
  EXPECT_EQ(json::write(acts.back()), R"({"act":"exit","code":4})");

  std::string log = app.err();
  // The logged URL keeps only the scheme and host.
  EXPECT_THAT(log, HasSubstr("zuli_desktop_lib: relay url: https://relay.example\n"));
  EXPECT_THAT(log, Not(HasSubstr("pw")));
  EXPECT_THAT(log, Not(HasSubstr("debug")));  // the default filter is "info"
}

TEST(HeadlessApp, HelpListsOptionsAndEnvironment) {
  ScratchDir dir;
  ProgramRun app(dir.path, {"--help"}, {});
  ASSERT_EQ(app.wait(), 0);
  for (auto text : {"--headless", "--help"}) EXPECT_THAT(app.out(), HasSubstr(text));
  // Every variable the program reads, each as a word of its own ("LANG" is
  // not found inside "LANGUAGE").
  std::set<std::string> words;
  std::string word;
  // A trailing space ends the last word. Runs of capitals and underscores count as words, so
  // "LANG" passes only if it appears on its own.
  for (char c : app.out() + " ") {
    if ((c >= 'A' && c <= 'Z') || c == '_') {
      word.push_back(c);
    } else if (!word.empty()) {
      words.insert(std::exchange(word, {}));
    }
  }
  for (auto name : {"DISPLAY", "ZULI_RELAY_URL", "ZULI_LOG", "ZULI_LOG_STYLE", "ZULI_SECRET_FILE",
                    "ZULI_SHELL_TRACE", "ZULI_SHELL_CONTROL", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                    "HOME", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
    EXPECT_TRUE(words.contains(name)) << name;
}

TEST(HeadlessApp, RefusesAnUnknownOptionWithStatusTwo) {
  ScratchDir dir;
  ProgramRun app(dir.path, {"--headless", "--frobnicate"}, {});
  // An unknown option exits with status 2, reports itself on stderr and writes nothing to stdout.
  ASSERT_EQ(app.wait(), 2);
  EXPECT_THAT(app.err(), HasSubstr("unknown option '--frobnicate'"));
  EXPECT_EQ(app.out(), "");
}

}  // namespace
}  // namespace zuli
