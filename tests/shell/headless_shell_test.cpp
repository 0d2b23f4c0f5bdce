#include "shell/headless/headless_shell.hpp"
#include "json/json.hpp"
#include "util/files.hpp"
#include "util/panic.hpp"

#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

namespace zuli {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string text_of(const json::Value& act, std::string_view key) {
  const json::Value* v = act.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

using test_support::TempDir;

WindowRecord hidden(std::string label) {
  WindowRecord record;
  record.label = std::move(label);
  record.visible = false;
  return record;
}

TEST(HeadlessShell, ManagedStateKeepsTheFirstRegistration) {
  HeadlessShell shell;
  EXPECT_TRUE(shell.manage(std::make_shared<int>(1)));
  EXPECT_FALSE(shell.manage(std::make_shared<int>(2)));
  EXPECT_EQ(*shell.state<int>(), 1);
  EXPECT_EQ(shell.state<double>(), nullptr);
  auto registered = shell.acts_of("state_registered");
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(text_of(registered[0], "type"), "int");
}

TEST(HeadlessShell, WindowsByLabel) {
  HeadlessShell shell;
  ASSERT_TRUE(shell.create_window(hidden("card")));
  EXPECT_FALSE(shell.create_window(hidden("card")));
  EXPECT_TRUE(shell.window_exists("card"));
  EXPECT_FALSE(shell.window_visible("card"));
  ASSERT_TRUE(shell.show_window("card"));
  EXPECT_TRUE(shell.window_visible("card"));
  ASSERT_TRUE(shell.hide_window("card"));
  EXPECT_FALSE(shell.window_visible("card"));
  ASSERT_TRUE(shell.close_window("card"));
  EXPECT_FALSE(shell.window_exists("card"));

  for (auto result :
       {shell.show_window("card"), shell.hide_window("card"), shell.focus_window("card"),
        shell.close_window("card"), shell.emit_to("card", "x", nullptr)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "no window labelled card");
  }
  EXPECT_THAT(shell.act_kinds(),
              ElementsAre("window_created", "window_shown", "window_hidden", "window_closed"));
}

TEST(HeadlessShell, EventsCarryTheirPayload) {
  HeadlessShell shell;
  ASSERT_TRUE(shell.create_window(hidden("controller")));
  ASSERT_TRUE(
      shell.emit_to("controller", "relay-status", json::Value::object({{"state", "connected"}})));
  shell.emit_all("language-changed", "en");
  auto acts = shell.acts();
  ASSERT_EQ(acts.size(), 3u);
  EXPECT_EQ(
      json::write(acts[1]),
      R"({"act":"event","window":"controller","event":"relay-status","payload":{"state":"connected"}})");
  EXPECT_EQ(json::write(acts[2]),
            R"({"act":"event_all","event":"language-changed","payload":"en"})");
}

TEST(HeadlessShell, ControlRequestsAreCarriedOutInOrderOnTheUiThread) {
  HeadlessShell shell;
  std::vector<std::string> tray_clicks;
  std::thread::id command_thread;
  shell.set_command_handler(
      [&](Shell&, std::string_view name, const json::Value& args, CommandReply& reply) {
        command_thread = std::this_thread::get_id();
        if (name == "echo")
          reply(args);
        else if (name == "nope")
          reply(std::unexpected(std::string("refused")));
        return name != "unknown";
      });
  shell.set_tray_event_handler([&](Shell&, std::string_view id) { tray_clicks.emplace_back(id); });
  shell.set_windows({hidden("bubble")});
  ASSERT_TRUE(shell.build());

  shell.handle_control_line(R"({"request":"command","name":"echo","args":{"a":1},"id":"c1"})");
  shell.handle_control_line(R"({"request":"command","name":"nope","id":2})");
  shell.handle_control_line(R"({"request":"command","name":"unknown","id":3})");
  shell.handle_control_line(R"({"request":"tray_click","id":"quit"})");
  shell.handle_control_line("   ");
  shell.handle_control_line(R"({"request":"exit","code":7})");
  shell.handle_control_line(R"({"request":"tray_click","id":"after-exit"})");

  EXPECT_EQ(shell.run(nullptr), 7);
  EXPECT_EQ(command_thread, std::this_thread::get_id());
  EXPECT_EQ(tray_clicks, std::vector<std::string>{"quit"});
  auto results = shell.acts_of("command_result");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(json::write(results[0]),
            R"({"act":"command_result","id":"c1","name":"echo","ok":true,"value":{"a":1}})");
  EXPECT_EQ(json::write(results[1]),
            R"({"act":"command_result","id":2,"name":"nope","ok":false,"error":"refused"})");
  // A name the handler does not take is answered by the shell.
  EXPECT_EQ(
      json::write(results[2]),
      R"({"act":"command_result","id":3,"name":"unknown","ok":false,"error":"Command unknown not found"})");
  auto exit = shell.acts_of("exit");
  ASSERT_EQ(exit.size(), 1u);
  EXPECT_EQ(json::write(exit[0]), R"({"act":"exit","code":7})");
}

TEST(HeadlessShell, MalformedControlLinesAreTracedAndSkipped) {
  const std::map<std::string, std::string> cases = {
      {"not json", ""},
      {R"([1,2])", "a request needs a \"request\" word"},
      {R"({"request":"dance"})", "unknown request dance"},
      {R"({"request":"command"})", "a command request needs a \"name\" text"},
      {R"({"request":"close","label":3})", "a close request needs a \"label\" text"},
      {R"({"request":"tray_click"})", "a tray_click request needs an \"id\" text"},
      {R"({"request":"exit","code":"0"})", "the exit code must be an integer from 0 to 255"},
      {R"({"request":"exit","code":4096})", "the exit code must be an integer from 0 to 255"},
      {R"({"request":"exit","code":-1})", "the exit code must be an integer from 0 to 255"},
  };
  for (const auto& [line, error] : cases) {
    HeadlessShell shell;
    shell.handle_control_line(line);
    shell.run_pending();
    auto errors = shell.acts_of("control_error");
    ASSERT_EQ(errors.size(), 1u) << line;
    if (!error.empty()) {
      EXPECT_EQ(text_of(errors[0], "error"), error) << line;
    }
    EXPECT_EQ(text_of(errors[0], "line"), line);
  }
}

TEST(HeadlessShell, CloseRequestAsksTheWindowEventHandler) {
  HeadlessShell shell;
  std::vector<std::string> seen;
  shell.set_window_event_handler([&](Shell&, std::string_view label, const WindowEvent& event) {
    seen.push_back(std::string(label) +
                   (event.kind == WindowEventKind::CloseRequested ? ":close" : ":other"));
    if (event.kind == WindowEventKind::CloseRequested && label == "keep")
      *event.prevent_close = true;
  });
  ASSERT_TRUE(shell.create_window(hidden("keep")));
  ASSERT_TRUE(shell.create_window(hidden("go")));
  shell.request_close("keep");
  shell.request_close("go");
  shell.request_close("never-was");
  shell.run_pending();
  EXPECT_TRUE(shell.window_exists("keep"));
  EXPECT_FALSE(shell.window_exists("go"));
  EXPECT_EQ(seen, (std::vector<std::string>{"keep:close", "go:close", "go:other"}));
  EXPECT_EQ(shell.acts_of("control_error").size(), 1u);
}

TEST(HeadlessShell, TraceFileHoldsEveryActAsOneLine) {
  TempDir dir{"zuli-shell"};
  HeadlessOptions options;
  options.trace_path = dir.path() / "trace.jsonl";
  HeadlessShell shell(options);
  shell.manage(std::make_shared<std::string>("early"));
  shell.set_windows({hidden("controller")});
  ASSERT_TRUE(shell.build());
  shell.request_exit(0);
  EXPECT_EQ(shell.run(nullptr), 0);

  auto text = read_file(*options.trace_path);
  ASSERT_TRUE(text);
  std::string expected;
  for (const auto& act : shell.acts()) expected += json::write(act) + "\n";
  EXPECT_EQ(*text, expected);
  EXPECT_THAT(*text, HasSubstr(R"({"act":"state_registered","type":"std::__cxx11::basic_string)"));
}

TEST(HeadlessShell, RunCreatesWindowsThenSetupThenReadyAndEndsWithExit) {
  HeadlessShell shell;
  std::vector<std::string> order;
  shell.set_windows({hidden("controller"), hidden("bubble")});
  shell.set_setup([&](Shell& s) -> std::expected<void, std::string> {
    order.push_back("setup sees " + std::to_string(s.window_labels().size()) + " windows");
    s.post_to_main([&] { order.push_back("posted work"); });
    return {};
  });
  ASSERT_TRUE(shell.build());
  std::thread other([&] { shell.request_exit(3); });
  int code = shell.run([&](Shell& s, const RunEvent& event) {
    if (event.kind == RunEventKind::Ready) order.push_back("ready");
    if (event.kind == RunEventKind::Exit)
      order.push_back("exit " + std::to_string(event.exit_code));
    (void)s;
  });
  other.join();
  EXPECT_EQ(code, 3);
  EXPECT_EQ(order.front(), "setup sees 2 windows");
  EXPECT_EQ(order[1], "ready");
  EXPECT_EQ(order.back(), "exit 3");
  shell.post_to_main([&] { order.push_back("too late"); });
  EXPECT_EQ(shell.run_pending(), 0u);
}

TEST(HeadlessShell, AFailedSetupPanicsWithItsError) {
  HeadlessShell shell;
  shell.set_setup([](Shell&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no tray"));
  });
  ASSERT_TRUE(shell.build());
  std::string message;
  auto previous = panic::set_hook([&](const panic::PanicInfo& info) { message = info.message; });
  EXPECT_THROW(shell.run(nullptr), panic::Unwind);
  panic::set_hook(previous);
  EXPECT_EQ(message, "Failed to setup app: no tray");
}

TEST(HeadlessShell, InvokeWorksWithAndWithoutARunningLoop) {
  HeadlessShell shell;
  shell.set_command_handler(
      [](Shell& s, std::string_view name, const json::Value&, CommandReply& reply) {
        if (name == "later") {
          // Answered from another thread, as long commands are.
          std::thread([reply = std::move(reply)] { reply(json::Value("done")); }).detach();
          return true;
        }
        if (name == "silent") return true;
        reply(json::Value(s.window_exists("x")));
        return true;
      });
  auto now = shell.invoke("now", json::Value::object());
  ASSERT_TRUE(now);
  EXPECT_EQ(*now, json::Value(false));
  auto later = shell.invoke("later", json::Value::object());
  ASSERT_TRUE(later);
  EXPECT_EQ(*later, json::Value("done"));
  auto silent = shell.invoke("silent", json::Value::object(), std::chrono::milliseconds(20));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "timed out");

  ASSERT_TRUE(shell.build());
  std::thread loop([&] { shell.run(nullptr); });
  auto during = shell.invoke("later", json::Value::object());
  shell.request_exit(0);
  loop.join();
  ASSERT_TRUE(during);
  EXPECT_EQ(*during, json::Value("done"));
}

TEST(HeadlessShell, WithoutAHandlerEveryCommandIsNotFound) {
  HeadlessShell shell;
  auto result = shell.invoke("is_paired", json::Value::object());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Command is_paired not found");
}

TEST(HeadlessShell, ReadsRequestsFromAFifoAndFromAGrowingFile) {
  for (bool fifo : {true, false}) {
    TempDir dir{"zuli-shell"};
    HeadlessOptions options;
    options.control_path = dir.path() / "control";
    if (fifo) {
      ASSERT_EQ(::mkfifo(options.control_path->c_str(), 0600), 0);
    }
    HeadlessShell shell(options);
    shell.set_windows({hidden("bubble")});
    ASSERT_TRUE(shell.build());
    std::thread loop([&] { EXPECT_EQ(shell.run(nullptr), 5); });

    int fd = ::open(options.control_path->c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    auto write_line = [&](std::string line) {
      ASSERT_EQ(::write(fd, line.data(), line.size()), ssize_t(line.size()));
    };
    write_line(R"({"request":"tray_click",)");
    write_line("\"id\":\"pause\"}\n");
    EXPECT_TRUE(
        shell.wait_for_act([](const json::Value& a) { return text_of(a, "act") == "tray_click"; },
                           std::chrono::seconds(5)));
    write_line(R"({"request":"exit","code":5})"
               "\n");
    loop.join();
    ::close(fd);
    EXPECT_EQ(shell.acts_of("exit").size(), 1u) << (fifo ? "fifo" : "file");
  }
}

TEST(AppDirs, FollowXdgWithHomeFallback) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string config, data, error;
  };
  const std::vector<Case> cases = {
      {{{"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}}, "/c/zuli", "/d/zuli", ""},
      {{{"HOME", "/h"}}, "/h/.config/zuli", "/h/.local/share/zuli", ""},
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "relative"}, {"XDG_DATA_HOME", ""}},
       "/h/.config/zuli",
       "/h/.local/share/zuli",
       ""},
      {{{"XDG_CONFIG_HOME", "/c"}}, "", "", "no home directory: HOME is not set"},
  };
  for (const auto& c : cases) {
    auto getenv = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    auto dirs = xdg_app_dirs("zuli", getenv);
    if (!c.error.empty()) {
      ASSERT_FALSE(dirs);
      EXPECT_EQ(dirs.error(), c.error);
      continue;
    }
    ASSERT_TRUE(dirs) << dirs.error();
    EXPECT_EQ(dirs->config, c.config);
    EXPECT_EQ(dirs->data, c.data);
  }
  HeadlessShell unconfigured;
  EXPECT_FALSE(unconfigured.config_dir());
  EXPECT_FALSE(unconfigured.local_data_dir());
}

}  // namespace
}  // namespace zuli
