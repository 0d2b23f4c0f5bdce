/*
 * Exercises HeadlessShell, a shell with no real windows that records each act it performs as a
 * JSON object, readable through acts, acts_of and act_kinds and optionally appended one per line
 * to a trace file. Tests drive it through direct Shell calls, through control lines given to
 * handle_control_line, and through a control file or FIFO read while run loops. Commands, tray
 * clicks, closes, page sizes and exit are only queued, taking effect when run_pending or run
 * drains the queue on the calling thread. The screen words (displays, pointer, window_geometry,
 * fail) are applied at once. build must precede run.
 */
#include "shell/headless/headless_shell.hpp"
#include "json/json.hpp"
#include "shell/tray_menu.hpp"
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

// Gives the string under key, or an empty string when the key is missing or holds another type, so
// a missing field compares equal to "".
std::string text_of(const json::Value& act, std::string_view key) {
  const json::Value* v = act.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

using test_support::TempDir;

// A window record with only a label and visible set to false; every other member keeps its
// default.
WindowRecord hidden(std::string label) {
  WindowRecord record;
  record.label = std::move(label);
  record.visible = false;
  return record;
}

// State is keyed by type: a second value of the same type is refused and the first kept, state<T>
// gives nullptr for a type never registered, and only the accepted registration is traced.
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

// A duplicate label is refused. After the close, every per-label call fails with the same reason,
// and act_kinds shows that refused calls add no act.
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
  // acts[0] is the window_created act, so the two events are acts 1 and 2; emit_all writes no
  // window member.
  ASSERT_EQ(acts.size(), 3u);
  EXPECT_EQ(
      json::write(acts[1]),
      R"({"act":"event","window":"controller","event":"relay-status","payload":{"state":"connected"}})");
  EXPECT_EQ(json::write(acts[2]),
            R"({"act":"event_all","event":"language-changed","payload":"en"})");
}

// The handler's bool tells whether it takes the name; reply carries either a value or an
// unexpected error.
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

  // Nothing here runs yet: the seven lines are queued and carried out in order only when run
  // drains them. The tray click after exit is never carried out, and run returns the code 7.
  shell.handle_control_line(R"({"request":"command","name":"echo","args":{"a":1},"id":"c1"})");
  shell.handle_control_line(R"({"request":"command","name":"nope","id":2})");
  shell.handle_control_line(R"({"request":"command","name":"unknown","id":3})");
  shell.handle_control_line(R"({"request":"tray_click","id":"quit"})");
  shell.handle_control_line("   ");
  shell.handle_control_line(R"({"request":"exit","code":7})");
  shell.handle_control_line(R"({"request":"tray_click","id":"after-exit"})");

  EXPECT_EQ(shell.run(nullptr), 7);
  // The handler ran on the thread that called run, not on some other thread.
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

// Each case gets a fresh shell, so exactly one control_error is expected. The script request
// parses, but this shell still refuses it. The reason for "not json" is left unchecked, as it is
// the JSON reader's text.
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
      {R"({"request":"script","label":"card","source":"return 1"})",
       "the headless shell takes no script request"},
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

// request_close asks the handler with CloseRequested; setting *prevent_close keeps the window. The
// handler sees go twice, the close request and then another event as it closes. An unknown label
// reaches no handler and traces one control_error.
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

// The trace must equal every kept act written compactly in order, one per line, including the
// registration made before build.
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
  // The type is written under its demangled name, which for std::string under libstdc++ begins as
  // matched here.
  EXPECT_THAT(*text, HasSubstr(R"({"act":"state_registered","type":"std::__cxx11::basic_string)"));
}

// The program's shell runs for days and its events can carry megabytes (screen
// pictures): it writes them to the trace and keeps none of them.
TEST(HeadlessShell, TheProgramsShellKeepsNoActsOnceBuilt) {
  TempDir dir{"zuli-shell"};
  // from_env reads settings through the given lookup; only ZULI_SHELL_TRACE is set, pointing the
  // trace into the temporary directory.
  HeadlessOptions options = HeadlessOptions::from_env([&](const char* name) {
    return std::string_view(name) == "ZULI_SHELL_TRACE"
               ? std::optional<std::string>((dir.path() / "trace.jsonl").string())
               : std::nullopt;
  });
  HeadlessShell shell(options);
  shell.manage(std::make_shared<std::string>("early"));
  shell.set_windows({hidden("controller")});
  ASSERT_TRUE(shell.build());
  shell.request_exit(0);
  EXPECT_EQ(shell.run(nullptr), 0);
  const std::string big(1 << 20, 'p');
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(shell.emit_to("controller", "live_view", json::Value::object({{"jpeg", big}})));
  ASSERT_TRUE(
      shell.emit_to("controller", "relay-status", json::Value::object({{"state", "connected"}})));
  shell.emit_all("language-changed", "en");

  // Nothing is kept once built, so the three 1 MiB payloads live only in the trace file.
  EXPECT_TRUE(shell.acts().empty());
  auto text = read_file(*options.trace_path);
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, HasSubstr(R"({"act":"state_registered")"));
  // Events are traced as the acts a kept shell holds (see EventsCarryTheirPayload).
  EXPECT_THAT(
      *text,
      HasSubstr(
          "{\"act\":\"event\",\"window\":\"controller\",\"event\":\"relay-status\",\"payload\":{"
          "\"state\":\"connected\"}}\n"
          "{\"act\":\"event_all\",\"event\":\"language-changed\",\"payload\":\"en\"}\n"));
  std::size_t events = 0;
  // Each search starts one past the previous match, so every live_view event is counted exactly
  // once.
  for (auto at = text->find(R"("event":"live_view")"); at != std::string::npos;
       at = text->find(R"("event":"live_view")", at + 1))
    ++events;
  EXPECT_EQ(events, 3u);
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
  // request_exit may come from another thread; run returns its code 3 after reporting the Exit
  // event.
  std::thread other([&] { shell.request_exit(3); });
  int code = shell.run([&](Shell& s, const RunEvent& event) {
    if (event.kind == RunEventKind::Ready) order.push_back("ready");
    if (event.kind == RunEventKind::Exit)
      order.push_back("exit " + std::to_string(event.exit_code));
    (void)s;
  });
  other.join();
  EXPECT_EQ(code, 3);
  // Run creates the two windows before setup, so setup sees them. Ready comes next, ahead of the
  // work setup posted.
  EXPECT_EQ(order.front(), "setup sees 2 windows");
  EXPECT_EQ(order[1], "ready");
  EXPECT_EQ(order.back(), "exit 3");
  // Once run has returned, posted work no longer runs: run_pending reports that it carried out
  // nothing.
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
  // The hook is swapped to capture the panic message and restored afterwards. run throws
  // panic::Unwind and prefixes setup's error with "Failed to setup app: ".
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
  // Without a running loop, invoke still calls the handler and waits for its reply.
  // window_exists("x") is false, so now is false.
  auto now = shell.invoke("now", json::Value::object());
  ASSERT_TRUE(now);
  EXPECT_EQ(*now, json::Value(false));
  auto later = shell.invoke("later", json::Value::object());
  ASSERT_TRUE(later);
  EXPECT_EQ(*later, json::Value("done"));
  // silent never replies, so after the 20 ms timeout invoke fails with "timed out".
  auto silent = shell.invoke("silent", json::Value::object(), std::chrono::milliseconds(20));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "timed out");

  ASSERT_TRUE(shell.build());
  // With run looping on another thread, invoke from this thread is answered as well.
  std::thread loop([&] { shell.run(nullptr); });
  auto during = shell.invoke("later", json::Value::object());
  shell.request_exit(0);
  loop.join();
  ASSERT_TRUE(during);
  EXPECT_EQ(*during, json::Value("done"));
}

TEST(HeadlessShell, WithoutAHandlerEveryCommandIsNotFound) {
  HeadlessShell shell;
  // Without a handler, invoke answers every name with "Command <name> not found".
  auto result = shell.invoke("is_paired", json::Value::object());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Command is_paired not found");
}

TEST(HeadlessShell, WindowGeometryActsAreTracedAndScriptable) {
  HeadlessShell shell;
  WindowRecord card = hidden("card");
  card.width = 484;
  card.height = 140;
  ASSERT_TRUE(shell.create_window(card));
  // Created at the primary display's scale.
  EXPECT_EQ(shell.window_inner_size("card"), (PhysicalSize{484, 140}));
  EXPECT_EQ(shell.window_scale_factor("card"), 1.0);

  // Display L spans x from -1920 to 0 at scale 2, and P is the primary with a work area 32 pixels
  // below its top.
  shell.handle_control_line(
      R"({"request":"displays","displays":[{"name":"L","x":-1920,"y":0,"width":1920,"height":1080,"scale":2},)"
      R"({"name":"P","x":0,"y":0,"width":2560,"height":1440,"scale":1.5,"primary":true,)"
      R"("work_area":{"x":0,"y":32,"width":2560,"height":1408}}]})");
  shell.handle_control_line(R"({"request":"pointer","x":-100.5,"y":40})");
  shell.handle_control_line(
      R"({"request":"window_geometry","label":"card","x":-1000,"y":10,"width":968,"height":280,"outer_width":970,"outer_height":300})");
  // These screen words apply without draining the queue, so their effects are readable right away.
  EXPECT_TRUE(shell.acts_of("control_error").empty());

  auto primary = shell.primary_display();
  ASSERT_TRUE(primary && *primary);
  EXPECT_EQ((*primary)->name, "P");
  EXPECT_EQ((*primary)->work_area, (PhysicalRect{{0, 32}, {2560, 1408}}));
  auto at = shell.display_at({-1, 0});
  ASSERT_TRUE(at && *at);
  EXPECT_EQ((*at)->name, "L");
  // A point outside every display is not an error: the result holds an empty optional.
  auto none = shell.display_at({5000, 0});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto pointer = shell.pointer_position();
  ASSERT_TRUE(pointer);
  EXPECT_EQ(pointer->x, -100.5);
  // The window at x -1000 lies on L, so its scale factor became L's 2.
  EXPECT_EQ(shell.window_scale_factor("card"), 2.0);
  EXPECT_EQ(shell.window_outer_size("card"), (PhysicalSize{970, 300}));
  EXPECT_EQ(shell.window_outer_position("card"), (PhysicalPosition{-1000, 10}));
  auto on = shell.window_display("card");
  ASSERT_TRUE(on && *on);
  EXPECT_EQ((*on)->name, "L");

  ASSERT_TRUE(shell.set_window_position("card", {100, 200}));
  ASSERT_TRUE(shell.set_window_size("card", {726, 210}));
  // The frame taken from window_geometry, 970-968 by 300-280, stays at 2 by 20, so inner 726 by
  // 210 gives outer 728 by 230.
  EXPECT_EQ(shell.window_outer_size("card"), (PhysicalSize{728, 230}));  // the frame stays
  ASSERT_TRUE(shell.center_window("card"));
  // Centring uses P's work area: x is (2560-728)/2 = 916, y is 32 + (1408-230)/2 = 621.
  EXPECT_EQ(shell.window_outer_position("card"), (PhysicalPosition{(2560 - 728) / 2, 32 + 589}));
  ASSERT_TRUE(shell.set_window_ignore_cursor_events("card", true));
  ASSERT_TRUE(shell.set_window_visible_on_all_workspaces("card", true));
  shell.set_window_minimized("card", true);
  ASSERT_TRUE(shell.unminimize_window("card"));
  EXPECT_FALSE(shell.window_minimized("card"));
  EXPECT_TRUE(shell.window_native_handle("card"));

  // Neither pointer nor window_geometry adds an act, nor does set_window_minimized; unminimize
  // does.
  EXPECT_THAT(shell.act_kinds(),
              ElementsAre("window_created", "displays_set", "window_moved", "window_resized",
                          "window_centered", "window_ignore_cursor_events", "window_all_workspaces",
                          "window_unminimized"));
  EXPECT_EQ(json::write(shell.acts_of("window_moved")[0]),
            R"({"act":"window_moved","label":"card","x":100,"y":200})");

  // Scripted failures, then cleared; no pointer.
  shell.handle_control_line(R"({"request":"fail","op":"window_outer_size","error":"gone"})");
  shell.handle_control_line(R"({"request":"pointer"})");
  EXPECT_EQ(shell.window_outer_size("card"),
            (std::expected<PhysicalSize, std::string>(std::unexpected(std::string("gone")))));
  EXPECT_FALSE(shell.pointer_position());
  shell.handle_control_line(R"({"request":"fail","op":"window_outer_size"})");
  EXPECT_TRUE(shell.window_outer_size("card"));

  // A displays request without displays, a pointer with only x, geometry for an unknown label and
  // a display of scale 0 each trace one control_error.
  for (auto bad :
       {R"({"request":"displays"})", R"({"request":"pointer","x":1})",
        R"({"request":"window_geometry","label":"nope","x":0,"y":0,"width":1,"height":1})",
        R"({"request":"displays","displays":[{"x":0,"y":0,"width":1,"height":1,"scale":0}]})"})
    shell.handle_control_line(bad);
  EXPECT_EQ(shell.acts_of("control_error").size(), 4u);
}

TEST(HeadlessShell, APageSizesItsWindowLargerAndSmaller) {
  HeadlessShell shell;
  std::vector<PhysicalSize> resized;
  shell.set_window_event_handler([&](Shell&, std::string_view label, const WindowEvent& event) {
    if (event.kind == WindowEventKind::Resized && label == "card") resized.push_back(event.size);
  });
  WindowRecord card = hidden("card");
  card.width = 484;
  card.height = 140;
  card.visible = true;
  ASSERT_TRUE(shell.create_window(card));
  // Grown, then smaller in height, in width, and in both at once.
  const PhysicalSize asks[] = {{480, 300}, {480, 120}, {300, 120}, {420, 90}};
  // Each request_page_size takes effect at run_pending; at scale 1 the inner size equals the ask,
  // and the visible window reports Resized each time.
  for (const auto& ask : asks) {
    shell.request_page_size("card", ask.width, ask.height);
    shell.run_pending();
    EXPECT_EQ(shell.window_inner_size("card"), ask);
  }
  EXPECT_THAT(resized, ElementsAre(asks[0], asks[1], asks[2], asks[3]));

  // Logical pixels at the window's scale; a hidden window has no Resized event.
  shell.set_displays({{Display{"hi", {{0, 0}, {3840, 2160}}, {{0, 0}, {3840, 2160}}, 2.0}, true}});
  ASSERT_TRUE(shell.hide_window("card"));
  shell.request_page_size("card", 444.4, 69.5);
  shell.run_pending();
  // 444.4 by 69.5 gives 888 by 140, that is 444 and 70 doubled. The hidden window gets no Resized,
  // though page_resized is traced.
  EXPECT_EQ(shell.window_inner_size("card"), (PhysicalSize{888, 140}));
  EXPECT_EQ(resized.size(), 4u);
  EXPECT_EQ(json::write(shell.acts_of("page_resized").back()),
            R"({"act":"page_resized","label":"card","width":888,"height":140})");

  // A zero width and an unknown label are refused at run_pending and leave the size as it was.
  shell.request_page_size("card", 0, 90);
  shell.request_page_size("nope", 10, 10);
  shell.run_pending();
  auto errors = shell.acts_of("control_error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(text_of(errors[0], "error"), "a size is two numbers from 1 to 16384");
  EXPECT_EQ(text_of(errors[1], "error"), "no window labelled nope");
  EXPECT_EQ(shell.window_inner_size("card"), (PhysicalSize{888, 140}));
}

TEST(HeadlessShell, TrayMenuNotificationsAndRestart) {
  HeadlessShell shell;
  // Before a tray exists, every item change fails.
  EXPECT_FALSE(shell.tray_set_text("quit", "x"));
  TrayIcon icon{
      "main",
      "",
      "Zuli",
      {MenuItem::item("status", "Not paired", false), MenuItem::separator(),
       MenuItem::submenu("language", "Language", {MenuItem::check("lang-en", "English", true)}),
       MenuItem::item("quit", "Quit")}};
  ASSERT_TRUE(shell.create_tray(icon));
  EXPECT_FALSE(shell.create_tray(icon));
  // Inserting at 0 in language puts lang-ko before lang-en. The top-level insert at 99 is accepted
  // past the end and appends, and is removed again below.
  ASSERT_TRUE(shell.tray_insert_item("language", 0, MenuItem::check("lang-ko", "Korean", false)));
  ASSERT_TRUE(shell.tray_insert_item("", 99, MenuItem::item("update", "Update")));
  ASSERT_TRUE(shell.tray_set_checked("lang-en", false));
  ASSERT_TRUE(shell.tray_set_checked("lang-ko", true));
  ASSERT_TRUE(shell.tray_set_text("status", "Paired"));
  ASSERT_TRUE(shell.tray_set_enabled("quit", false));
  ASSERT_TRUE(shell.tray_remove_item("update"));
  ASSERT_TRUE(shell.tray_set_tooltip("Zuli (paused)"));

  struct Refusal {
    std::expected<void, std::string> result;
    std::string error;
  };
  // Each call runs while the array is built. A duplicate id is refused even though the earlier
  // lang-ko sits inside the submenu.
  const Refusal refusals[] = {
      {shell.tray_set_checked("quit", true), "tray item quit is not a check item"},
      {shell.tray_insert_item("quit", 0, MenuItem::item("x", "x")),
       "tray item quit is not a submenu"},
      {shell.tray_insert_item("", 0, MenuItem::item("lang-ko", "again")),
       "a tray item with id lang-ko exists"},
      {shell.tray_remove_item("nope"), "no tray item with id nope"},
  };
  for (const auto& r : refusals) {
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error(), r.error);
  }

  auto menu = shell.tray_menu();
  ASSERT_TRUE(menu);
  EXPECT_EQ(
      json::write(menu_json(*menu)),
      R"([{"kind":"item","id":"status","text":"Paired","enabled":false},{"kind":"separator"},)"
      R"({"kind":"submenu","id":"language","text":"Language","enabled":true,"items":[)"
      R"({"kind":"check","id":"lang-ko","text":"Korean","enabled":true,"checked":true},)"
      R"({"kind":"check","id":"lang-en","text":"English","enabled":true,"checked":false}]},)"
      R"({"kind":"item","id":"quit","text":"Quit","enabled":false}])");

  // Notifications are refused until the plug-in is added; add_plugin traces a configured act.
  EXPECT_EQ(shell.show_notification("Zuli", "x"),
            (std::expected<void, std::string>(
                std::unexpected(std::string("the notification plug-in is not registered")))));
  shell.add_plugin(ShellPlugin::Notification);
  ASSERT_TRUE(shell.show_notification("Zuli", "An update is ready"));
  EXPECT_EQ(json::write(shell.acts_of("notification")[0]),
            R"({"act":"notification","title":"Zuli","body":"An update is ready"})");
  // Refused calls and reads such as tray_menu add no act.
  EXPECT_THAT(
      shell.act_kinds(),
      ElementsAre("tray_created", "tray_item_inserted", "tray_item_inserted", "tray_item_checked",
                  "tray_item_checked", "tray_item_text", "tray_item_enabled", "tray_item_removed",
                  "tray_tooltip", "configured", "notification"));

  // A click on a check item flips it before the handler sees it.
  shell.request_tray_click("lang-en");
  shell.run_pending();
  EXPECT_TRUE(shell.tray_menu()->at(2).items.at(1).checked);

  ASSERT_TRUE(shell.build());
  std::thread loop([&] { EXPECT_EQ(shell.run(nullptr), 0); });
  // A restart request ends run with code 0 and leaves restart_requested set.
  shell.request_restart();
  loop.join();
  EXPECT_TRUE(shell.restart_requested());
  EXPECT_EQ(shell.acts_of("restart_requested").size(), 1u);
}

// The restart hook stands for the exec: it runs only after a request, and
// once however often exit asks, as an exec happens once; its error is the
// caller's.
TEST(HeadlessShell, TheRestartHookRunsOnceAndOnlyAfterARequest) {
  int runs = 0;
  HeadlessOptions options;
  options.restart = [&]() -> std::expected<void, std::string> {
    if (++runs > 1) return std::unexpected(std::string("ran again"));
    return {};
  };
  HeadlessShell shell(options);
  // Without a request the hook is not called, yet the call succeeds.
  EXPECT_TRUE(shell.restart_if_requested());
  EXPECT_EQ(runs, 0);
  shell.request_restart();
  // Only the first call after the request runs the hook; a second run would have returned an
  // error.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(shell.restart_if_requested()) << "call " << i;
  EXPECT_EQ(runs, 1);
}

// A restart is possible only with a program file this process may run.
TEST(HeadlessShell, ARestartIsPossibleOnlyWithARunnableProgramFile) {
  TempDir dir{"zuli-shell"};
  const fs::path program = dir.path() / "zuli-desktop";
  ASSERT_TRUE(write_file(program, "#!/bin/sh\n"));
  fs::create_directory(dir.path() / "folder");
  struct Case {
    fs::path path;
    fs::perms mode;
    std::string error;  // empty: possible
  };
  // The reason is the path followed by the system's error text. A file without execute permission
  // gives Permission denied, and a directory is refused as not a regular file.
  const Case cases[] = {
      {program, fs::perms::owner_all, ""},
      {program, fs::perms::owner_read | fs::perms::owner_write, ": Permission denied"},
      {dir.path() / "folder", fs::perms::owner_all, ": not a regular file"},
      {dir.path() / "gone", fs::perms::owner_all, ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string() + c.error);
    if (fs::exists(c.path)) fs::permissions(c.path, c.mode);
    HeadlessOptions options;
    options.program = c.path;
    const auto possible = HeadlessShell(options).restart_possible();
    EXPECT_EQ(possible ? std::string() : possible.error(),
              c.error.empty() ? std::string() : c.path.string() + c.error);
  }
  // With no program set there is nothing to check, so a restart counts as possible.
  EXPECT_TRUE(HeadlessShell().restart_possible());  // no program file to check
}

TEST(HeadlessShell, ReadsRequestsFromAFifoAndFromAGrowingFile) {
  for (bool fifo : {true, false}) {
    TempDir dir{"zuli-shell"};
    HeadlessOptions options;
    // The same control path is tried as a FIFO and as a regular file the shell follows as it
    // grows.
    options.control_path = dir.path() / "control";
    if (fifo) {
      ASSERT_EQ(::mkfifo(options.control_path->c_str(), 0600), 0);
    }
    HeadlessShell shell(options);
    shell.set_windows({hidden("bubble")});
    ASSERT_TRUE(shell.build());
    // The loop must start first: opening a FIFO for writing blocks until a reader has it open.
    std::thread loop([&] { EXPECT_EQ(shell.run(nullptr), 5); });

    int fd = ::open(options.control_path->c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    auto write_line = [&](std::string line) {
      ASSERT_EQ(::write(fd, line.data(), line.size()), ssize_t(line.size()));
    };
    // The request is split over two writes; the shell joins the pieces and acts only at the
    // newline.
    write_line(R"({"request":"tray_click",)");
    write_line("\"id\":\"pause\"}\n");
    EXPECT_TRUE(
        shell.wait_for_act([](const json::Value& a) { return text_of(a, "act") == "tray_click"; },
                           std::chrono::seconds(5)));
    // Exit with code 5 ends the loop, which the loop thread checks against run's result.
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
  // An absolute XDG_CONFIG_HOME or XDG_DATA_HOME is used as given, while a relative or empty one
  // falls back under HOME. With HOME missing and XDG_DATA_HOME unset the call fails, even with
  // XDG_CONFIG_HOME set.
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
  // A default-constructed shell has neither directory.
  HeadlessShell unconfigured;
  EXPECT_FALSE(unconfigured.config_dir());
  EXPECT_FALSE(unconfigured.local_data_dir());
}

}  // namespace
}  // namespace zuli
