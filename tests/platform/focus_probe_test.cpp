/*
 * Drives WindowsPlatform against the simulated desk to pin down how the focused element becomes a
 * TargetKind, when the bare-window test takes over, and how focused_target, enter_target_state,
 * pointer_target_clickable and the foreground queries answer. Each parameterized suite puts one
 * case struct into a fresh DeskTest, where Writer.exe is in front, and compares the platform's
 * answer with the case's expected value. The Chromium tests move the SteppingClock forward, or
 * read how long it slept, so the grace period is checked without real waiting. Many tests also
 * check the debug or warn lines captured by the fixture's log::Capture.
 */
#include <gtest/gtest.h>

#include "desk_fixture.hpp"
#include "platform/make_platform.hpp"
#include "pointer_smooth/pointer_smoothing.hpp"
#include "win32/constants.hpp"

namespace zuli::testing {
namespace {

using namespace std::chrono_literals;
using K = TargetKind;
using std::nullopt;

// ---- Classification of the focused element ----

struct ClassifyCase {
  // Serves as the gtest parameter name and as the PrintTo output, so each value must be unique and
  // made only of letters, digits and underscores.
  const char* name;
  // Focused through the fixture's focus(), which sets pid to app_pid while it is still zero.
  SimElement element{};
  // When true, show_caret reports a caret in the app's GUI thread as focus_window. When false, the
  // caret field is 0.
  bool caret = false;
  std::string focus_class = "";  // class of the thread's focus window
  // Window style bits of focus_window. The multiline cases put win32::es_multiline here.
  std::uint32_t focus_style = 0;
  // Class of the top-level app window. The console and terminal classes turn an edit or a document
  // into BareCaret.
  std::string window_class = "WriterFrame";
  // Expected probe result. nullopt means the probe finds nothing to type into.
  std::optional<K> kind{};
};
// Makes gtest print only the case name in failure messages, not the raw bytes of the struct.
void PrintTo(const ClassifyCase& c, std::ostream* os) {
  *os << c.name;
}

// Each instance starts from a fresh DeskTest desk and then applies one ClassifyCase.
class ClassifyTest : public DeskTest, public ::testing::WithParamInterface<ClassifyCase> {};

TEST_P(ClassifyTest, FindsTheKind) {
  const auto& c = GetParam();
  // Renamed before the probe, so the new class is read as the class of the window in front.
  desk->window(app_window).class_name = c.window_class;
  // focus_window is added in every case, even with an empty class. It becomes the thread's focus
  // only when a class is given, as the next call decides.
  desk->add_window({.handle = focus_window,
                    .class_name = c.focus_class,
                    .pid = app_pid,
                    .thread_id = app_thread,
                    .style = c.focus_style});
  show_caret(c.caret, c.focus_class.empty() ? 0 : focus_window);
  focus(c.element);
  // probed_kind does not wait, so no grace period or sleep takes part here.
  EXPECT_EQ(probed_kind(), c.kind);
}

// Builds an element from a control type and the read-only flag of its value pattern. As the case
// names show, nullopt stands for an element that has no value pattern.
SimElement el(std::int32_t control, std::optional<bool> read_only) {
  return SimElement{.control_type = control, .value_read_only = read_only};
}
// Sets the aria property string. The cases show entries split on ';' with spaces allowed around
// them, and multiline must equal "true" exactly, so "truex" is not read as multiline.
SimElement with_aria(SimElement e, std::string aria) {
  e.aria_properties = std::move(aria);
  return e;
}
// Marks one simulated read of the element as failing. Every classify case built with it expects
// nullopt, so a failed read counts as unknown and never as a default value.
SimElement failing(SimElement e, SimRead read) {
  e.failing.insert(read);
  return e;
}
// Marks the element as a password field. The cases expect nullopt even when a caret is shown.
SimElement password(SimElement e) {
  e.password = true;
  return e;
}

// Summary of the table: an edit or combo box with a writable value is SingleLine, and a writable
// document is MultiLine. An edit without a value pattern still counts as SingleLine, but a combo
// box without one does not, and a document without one is MultiLine only when a caret shows.
// Read-only values, passwords and failed reads give nullopt. Console or terminal window classes,
// and other controls that show a caret, give BareCaret.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyTest,
    ::testing::Values(
        ClassifyCase{
            .name = "writable_edit", .element = el(win32::uia_edit, false), .kind = K::SingleLine},
        ClassifyCase{
            .name = "read_only_edit", .element = el(win32::uia_edit, true), .kind = nullopt},
        ClassifyCase{.name = "edit_without_value_pattern",
                     .element = el(win32::uia_edit, nullopt),
                     .kind = K::SingleLine},
        ClassifyCase{.name = "edit_whose_read_only_flag_fails",
                     .element = failing(el(win32::uia_edit, false), SimRead::value_read_only),
                     .kind = nullopt},
        ClassifyCase{.name = "multiline_edit_window",
                     .element = el(win32::uia_edit, false),
                     .focus_class = "RichEdit20W",
                     .focus_style = win32::es_multiline,
                     .kind = K::MultiLine},
        ClassifyCase{.name = "edit_window_without_multiline_style",
                     .element = el(win32::uia_edit, false),
                     .focus_class = "Edit",
                     .kind = K::SingleLine},
        ClassifyCase{.name = "multiline_style_on_a_non_edit_class",
                     .element = el(win32::uia_edit, false),
                     .focus_class = "Static",
                     .focus_style = win32::es_multiline,
                     .kind = K::SingleLine},
        ClassifyCase{
            .name = "aria_multiline",
            .element = with_aria(el(win32::uia_edit, false), "readonly=false; multiline=true ;x=1"),
            .kind = K::MultiLine},
        ClassifyCase{.name = "aria_multiline_prefix_only",
                     .element = with_aria(el(win32::uia_edit, false), "multiline=truex"),
                     .kind = K::SingleLine},
        ClassifyCase{.name = "aria_on_a_document_is_not_read",
                     .element = with_aria(el(win32::uia_document, nullopt), "multiline=true"),
                     .kind = nullopt},
        ClassifyCase{.name = "editable_combo_box",
                     .element = el(win32::uia_combo_box, false),
                     .kind = K::SingleLine},
        ClassifyCase{.name = "combo_box_without_value_pattern",
                     .element = el(win32::uia_combo_box, nullopt),
                     .kind = nullopt},
        ClassifyCase{.name = "read_only_combo_box",
                     .element = el(win32::uia_combo_box, true),
                     .kind = nullopt},
        ClassifyCase{.name = "writable_document",
                     .element = el(win32::uia_document, false),
                     .kind = K::MultiLine},
        ClassifyCase{.name = "read_only_document",
                     .element = el(win32::uia_document, true),
                     .caret = true,
                     .kind = nullopt},
        ClassifyCase{.name = "document_without_pattern_with_caret",
                     .element = el(win32::uia_document, nullopt),
                     .caret = true,
                     .kind = K::MultiLine},
        ClassifyCase{.name = "document_without_pattern_or_caret",
                     .element = el(win32::uia_document, nullopt),
                     .kind = nullopt},
        ClassifyCase{.name = "password_edit",
                     .element = password(el(win32::uia_edit, false)),
                     .caret = true,
                     .kind = nullopt},
        ClassifyCase{.name = "password_read_fails",
                     .element = failing(el(win32::uia_edit, false), SimRead::is_password),
                     .kind = nullopt},
        ClassifyCase{.name = "other_control_with_caret",
                     .element = el(win32::uia_text, nullopt),
                     .caret = true,
                     .kind = K::BareCaret},
        ClassifyCase{.name = "console_edit",
                     .element = el(win32::uia_edit, false),
                     .window_class = "ConsoleWindowClass",
                     .kind = K::BareCaret},
        ClassifyCase{.name = "terminal_document",
                     .element = el(win32::uia_document, false),
                     .window_class = "CASCADIA_HOSTING_WINDOW_CLASS",
                     .kind = K::BareCaret},
        ClassifyCase{.name = "control_type_read_fails",
                     .element = failing(el(win32::uia_edit, false), SimRead::control_type),
                     .kind = nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeskTest, FocusInAHostProcessBelongsToTheWindowInFront) {
  // pid 70 is not the process of the window in front. Its ApplicationFrameHost image is what lets
  // its writable edit count as SingleLine. Compare the unrelated pid 72 below.
  desk->add_process({.pid = 70, .image_path = R"(C:\Windows\System32\ApplicationFrameHost.exe)"});
  focus({.control_type = win32::uia_edit, .pid = 70, .value_read_only = false});
  EXPECT_EQ(probed_kind(), K::SingleLine);

  // The console host owns the focus of a console window that another process shows.
  desk->add_process({.pid = 71, .image_path = R"(C:\Windows\System32\conhost.exe)"});
  // Once the front window has the console class, conhost's writable document is expected to be
  // BareCaret rather than MultiLine.
  desk->window(app_window).class_name = "ConsoleWindowClass";
  focus({.control_type = win32::uia_document, .pid = 71, .value_read_only = false});
  EXPECT_EQ(probed_kind(), K::BareCaret);
}

TEST_F(DeskTest, FocusInAnUnrelatedProcessIsNotTyped) {
  desk->add_process({.pid = 72, .image_path = R"(C:\Apps\Other.exe)"});
  // A bare pane of another process would pass the bare-window test if it were kept.
  focus({.control_type = win32::uia_pane, .pid = 72, .native_window = app_window});
  // The element's native window is the app window, but its process is neither the app nor a host,
  // so the probe yields nothing.
  EXPECT_EQ(probed_kind(), nullopt);
  // No debug line appears, so the probe stops before it logs the facts and kind that
  // ProbeLogsTheFactsAndTheKind expects.
  EXPECT_TRUE(logs.texts(log::Level::debug).empty());
}

TEST_F(DeskTest, FocusInTheProgramItselfIsNotTyped) {
  // Focus inside the program's own process is never typed, even in a writable edit.
  focus({.control_type = win32::uia_edit, .pid = desk->own_pid(), .value_read_only = false});
  EXPECT_EQ(probed_kind(), nullopt);
}

TEST_F(DeskTest, ProbeLogsTheFactsAndTheKind) {
  // With no focus argument the thread's focus is 0, but the caret still points at focus_window.
  show_caret(true);
  focus({.control_type = win32::uia_document, .value_read_only = false});
  EXPECT_EQ(probed_kind(), K::MultiLine);
  // Exactly one debug line appears under the windows sub-target. The fixture's filter turns on
  // debug for zuli_desktop_lib::inserter, which covers it. The document is MultiLine because its
  // value is writable, even though the logged multiline fact is false.
  EXPECT_EQ(
      logs.texts(log::Level::debug, "zuli_desktop_lib::inserter::windows"),
      std::vector<std::string>{
          "uia focus: control 50030 Facts { password: false, read_only: Some(false), caret: true, "
          "multiline: false } -> Some(MultiLine)"});
}

// ---- The bare-window test ----

struct BareCase {
  const char* name;
  // Defaults to a pane, one of the two control types that the first cases show passing.
  std::int32_t control = win32::uia_pane;
  std::vector<std::int32_t> children{};  // control types
  // When false, the pane's native window is 0x99 instead of the app window, so it stands for an
  // element of some other window.
  bool own_window = true;
  // A class outside the shell classes listed by the desktop, taskbar and worker cases.
  std::string window_class = "PlainFrame";
  bool password = false;
  // At most one simulated read is made to fail.
  std::optional<SimRead> failing_read{};
  std::optional<K> kind{};
};
void PrintTo(const BareCase& c, std::ostream* os) {
  *os << c.name;
}

class BareTest : public DeskTest, public ::testing::WithParamInterface<BareCase> {};

TEST_P(BareTest, JudgesAPlainWindow) {
  const auto& c = GetParam();
  desk->window(app_window).class_name = c.window_class;
  SimElement pane{.control_type = c.control,
                  .pid = app_pid,
                  .password = c.password,
                  .native_window = c.own_window ? app_window : 0x99};
  // Applied before focusing, so the read already fails on the first probe.
  if (c.failing_read) pane.failing.insert(*c.failing_read);
  // Passing a nonzero pid means focus() keeps app_pid unchanged.
  auto id = focus(pane);
  // Children are added under the focused element only after it is focused, and before the probe
  // walks them.
  for (auto control : c.children) desk->add_element({.control_type = control, .pid = app_pid}, id);
  EXPECT_EQ(probed_kind(), c.kind);
}

// Returns n copies of the title-bar control type. The cases show that 8 title bars still count as
// an empty window, while a 9th counts as content.
const std::vector<std::int32_t> title_bars(int n) {
  return std::vector<std::int32_t>(n, win32::uia_title_bar);
}

// A pane or window in its own top-level window with no content children is BareCaret. Any
// non-title-bar child, a 9th child, an element of a child window, a shell window class, a
// password, a text control or a failed read gives nullopt.
INSTANTIATE_TEST_SUITE_P(
    Cases, BareTest,
    ::testing::Values(
        BareCase{.name = "empty_pane", .kind = K::BareCaret},
        BareCase{.name = "empty_window", .control = win32::uia_window, .kind = K::BareCaret},
        BareCase{.name = "only_title_bars", .children = title_bars(8), .kind = K::BareCaret},
        BareCase{
            .name = "ninth_child_counts_as_content", .children = title_bars(9), .kind = nullopt},
        BareCase{.name = "a_button_inside",
                 .children = {win32::uia_title_bar, win32::uia_button},
                 .kind = nullopt},
        BareCase{.name = "element_of_a_child_window", .own_window = false, .kind = nullopt},
        BareCase{.name = "desktop", .window_class = "Progman", .kind = nullopt},
        BareCase{.name = "taskbar", .window_class = "Shell_TrayWnd", .kind = nullopt},
        BareCase{
            .name = "second_taskbar", .window_class = "Shell_SecondaryTrayWnd", .kind = nullopt},
        BareCase{.name = "worker_window", .window_class = "WorkerW", .kind = nullopt},
        BareCase{.name = "password_pane", .password = true, .kind = nullopt},
        BareCase{.name = "text_control", .control = win32::uia_text, .kind = nullopt},
        BareCase{.name = "child_walk_fails", .failing_read = SimRead::first_child, .kind = nullopt},
        BareCase{.name = "native_window_read_fails",
                 .failing_read = SimRead::native_window,
                 .kind = nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeskTest, BareWindowTestLogsWhatItRead) {
  focus({.control_type = win32::uia_pane, .native_window = app_window});
  EXPECT_EQ(probed_kind(), K::BareCaret);
  // The line lists each fact read. children is Some(false) for a pane with no children, and the
  // next test shows it becomes None when the walk fails.
  EXPECT_TRUE(
      logs.contains("uia bare window: control 50033 BareWindow { control: "
                    "UIA_CONTROLTYPE_ID(50033), password: false, "
                    "own_window: true, children: Some(false), shell: false } -> Some(BareCaret)"));
}

TEST_F(DeskTest, ChildWalkFailureIsUnknown) {
  auto id = focus({.control_type = win32::uia_pane, .native_window = app_window});
  // A title bar alone would pass. Failing its next_sibling read makes the whole child walk fail
  // instead.
  desk->add_element(
      {.control_type = win32::uia_title_bar, .pid = app_pid, .failing = {SimRead::next_sibling}},
      id);
  // A failed walk means unknown, so the probe gives nullopt rather than BareCaret.
  EXPECT_EQ(probed_kind(), nullopt);
  EXPECT_TRUE(logs.contains("children: None"));
}

// ---- focused_target and the program's own window ----

TEST_F(DeskTest, FocusedTargetRemembersTheApplication) {
  // The runtime id given here is expected back in the target unchanged.
  focus({.control_type = win32::uia_edit, .runtime_id = {7, 8, 9}, .value_read_only = false});
  // The app name is the file part of C:\Apps\Writer.exe. The writable edit makes the target
  // typeable.
  EXPECT_EQ(
      platform.focused_target(),
      (FocusTarget{"Writer.exe", std::vector<std::int32_t>{7, 8, 9}, app_window, app_pid, true}));
}

TEST_F(DeskTest, FocusedTargetOfTheProgramsOwnWindow) {
  desk->add_window(
      {.handle = 0x20, .class_name = "ZuliWindow", .pid = desk->own_pid(), .thread_id = 2});
  desk->set_foreground(0x20);
  auto target = platform.focused_target();
  // The program's own foreground window still yields a filled-in target, but it is not typeable.
  EXPECT_FALSE(target.typeable);
  EXPECT_EQ(target.process_id, desk->own_pid());
  EXPECT_EQ(target.app, "zuli.exe");
  EXPECT_EQ(target.window, WindowHandle{0x20});
}

TEST_F(DeskTest, FocusedTargetWithoutAWindow) {
  // With no foreground window, every field of the target keeps its default.
  desk->set_foreground(0);
  EXPECT_EQ(platform.focused_target(), FocusTarget{});
  desk->set_foreground(0x77);  // a window that went away: no process
  // The handle is kept even though no process is found for it.
  EXPECT_EQ(platform.focused_target(), (FocusTarget{.window = 0x77}));
}

TEST_F(DeskTest, FocusedTargetWithAnUnreadableImageHasNoApp) {
  // An unreadable image only empties the app name. As the typeable check below shows,
  // classification does not depend on the name.
  desk->process(app_pid).image_readable = false;
  focus({.control_type = win32::uia_edit, .value_read_only = false});
  auto target = platform.focused_target();
  EXPECT_EQ(target.app, "");
  EXPECT_TRUE(target.typeable);
}

// Only a one-dimensional runtime-id array of 4-byte elements is accepted. A two-dimensional array,
// 8-byte elements or no focus at all gives nullopt.
TEST_F(DeskTest, FocusedElementNeedsAFlatArrayOfInts) {
  auto id = focus({.control_type = win32::uia_edit, .runtime_id = {1, 2}});
  EXPECT_EQ(platform.focused_element(), (std::vector<std::int32_t>{1, 2}));
  desk->element(id).runtime_id_dimensions = 2;
  EXPECT_EQ(platform.focused_element(), nullopt);
  desk->element(id).runtime_id_dimensions = 1;
  // Dimensions are set back to 1 first, so only the element size is wrong in this step.
  desk->element(id).runtime_id_element_bytes = 8;
  EXPECT_EQ(platform.focused_element(), nullopt);
  desk->focus(nullopt);
  EXPECT_EQ(platform.focused_element(), nullopt);
}

// ---- Elevation ----

TEST_F(DeskTest, ElevatedOrClosedApplicationsAreLeftAloneWithoutUiAutomation) {
  // For an elevated process, a process that cannot be opened, or one whose elevation is unknown,
  // the probe reports only the pid and leaves kind and the other field empty.
  focus({.control_type = win32::uia_edit, .value_read_only = false});
  // The unary + turns each captureless lambda into a function pointer, giving all three the same
  // type so the braced list can hold them.
  for (auto setup :
       {+[](SimProcess& p) { p.elevated = true; }, +[](SimProcess& p) { p.can_open = false; },
        +[](SimProcess& p) { p.elevated = nullopt; }}) {
    SimProcess& process = desk->process(app_pid);
    // The process is reset each round, so one setup never carries into the next.
    process = SimProcess{.pid = app_pid, .image_path = R"(C:\Apps\Writer.exe)"};
    setup(process);
    auto probe = platform.probe_target(false, true);
    ASSERT_TRUE(probe);
    EXPECT_EQ(*probe, (ProbedTarget{nullopt, app_pid, nullopt}));
  }
  // Over all three rounds, UI Automation is never called.
  EXPECT_EQ(desk->uia_calls(), 0);
}

TEST_F(DeskTest, AnElevatedProgramTypesIntoElevatedApplications) {
  desk->process(desk->own_pid()).elevated = true;
  // Once the program itself is elevated too, an elevated application is classified as usual.
  desk->process(app_pid).elevated = true;
  focus({.control_type = win32::uia_edit, .value_read_only = false});
  EXPECT_EQ(probed_kind(), K::SingleLine);
}

// ---- The UI Automation client ----

TEST_F(DeskTest, ClientIsMadeOncePerThreadWithTimeouts) {
  // Two calls on one thread share one client. The desk records two timeout values of 500 ms, both
  // set on that single client.
  focus({.control_type = win32::uia_edit, .value_read_only = false});
  platform.focused_target();
  platform.focused_target();
  EXPECT_EQ(desk->uia_clients_created(), 1);
  EXPECT_EQ(desk->client_timeouts_ms(), (std::vector<std::uint32_t>{500, 500}));
  // The new thread creates its own client, so the count rises to 2.
  std::thread([&] { platform.focused_target(); }).join();
  EXPECT_EQ(desk->uia_clients_created(), 2);
}

TEST_F(DeskTest, FirstGenerationClientWorksWithoutTimeouts) {
  // When the second-generation client is missing, classification still works and no timeout is
  // set.
  desk->second_generation_client = false;
  focus({.control_type = win32::uia_edit, .value_read_only = false});
  EXPECT_EQ(probed_kind(), K::SingleLine);
  EXPECT_TRUE(desk->client_timeouts_ms().empty());
}

TEST_F(DeskTest, FailedClientIsNotKeptAndWarns) {
  // While creation fails, the probe gives nullopt and logs one warning with the error text.
  desk->fail_uia_client = true;
  focus({.control_type = win32::uia_edit, .value_read_only = false});
  EXPECT_EQ(probed_kind(), nullopt);
  EXPECT_EQ(logs.texts(log::Level::warn),
            std::vector<std::string>{"UI Automation unavailable: Class not registered"});
  // The failed client is not kept, so the next probe creates a client again and succeeds.
  desk->fail_uia_client = false;
  EXPECT_EQ(probed_kind(), K::SingleLine);
}

// ---- Chromium warm-up ----

class ChromiumTest : public DeskTest {
 protected:
  // Every Chromium test starts with the bare browser window focused under the Chrome_WidgetWin_1
  // class.
  ChromiumTest() {
    desk->window(app_window).class_name = "Chrome_WidgetWin_1";
    // Before the page's accessibility is on, the focus is the bare browser window.
    focus({.control_type = win32::uia_pane, .native_window = app_window});
  }
  // Adds a writable edit without focusing it. Tests hand it to focus_after so it appears later.
  SimElementId page_field() {
    return desk->add_element(
        {.control_type = win32::uia_edit, .pid = app_pid, .value_read_only = false});
  }
};

TEST_F(ChromiumTest, NewProcessGetsAGracePeriodBeforeTheBareWindowTest) {
  // The first probe meets the process, so its grace period starts at the current clock time.
  EXPECT_FALSE(platform.focused_target().typeable);
  // At 2999 ms after the first meeting the bare window is still refused, and exactly 1 ms later it
  // passes.
  clock->advance(2999ms);
  EXPECT_FALSE(platform.focused_target().typeable);
  clock->advance(1ms);
  EXPECT_TRUE(platform.focused_target().typeable);  // the bare window passes now
  // Probes that do not wait never sleep on the clock.
  EXPECT_EQ(clock->slept(), 0ns);
}

TEST_F(ChromiumTest, WaitingProbeTakesTheFirstKindFound) {
  // The desk moves the focus to the page field once 1200 ms have passed on the clock.
  desk->focus_after(1200ms, page_field());
  EXPECT_EQ(probed_kind(/*wait=*/true), K::SingleLine);
  // The waiting probe stops as soon as a kind appears, so it sleeps 1200 ms, not the whole 3000 ms
  // grace.
  EXPECT_EQ(clock->slept(), 1200ms);
}

TEST_F(ChromiumTest, WaitingProbeFallsBackToTheBareWindowTestAtTheDeadline) {
  // With no page field appearing, the probe sleeps through the whole 3000 ms and then runs the
  // bare-window test.
  EXPECT_EQ(probed_kind(/*wait=*/true), K::BareCaret);
  EXPECT_EQ(clock->slept(), 3000ms);
  // The grace is given once per process.
  EXPECT_EQ(probed_kind(/*wait=*/true), K::BareCaret);
  // The total sleep stays at 3000 ms, so the second waiting probe does not sleep at all.
  EXPECT_EQ(clock->slept(), 3000ms);
}

TEST_F(ChromiumTest, AReusedProcessIdWithAnotherCreationTimeGetsNewGrace) {
  // The process is first met at 1 ms, so its grace period ends at 3001 ms.
  clock->advance(1ms);
  EXPECT_EQ(probed_kind(), nullopt);
  // Now at 3001 ms, 3000 ms have passed since the first meeting, so the bare window passes.
  clock->advance(3s);
  EXPECT_EQ(probed_kind(), K::BareCaret);
  // Same pid but another creation time counts as a new process, and its grace period starts over.
  desk->process(app_pid).creation_time = 777;
  EXPECT_EQ(probed_kind(), nullopt);
}

TEST_F(ChromiumTest, ListKeepsThe32LatestProcesses) {
  // Processes 100..132 each show a browser window once; the 33rd drops the first.
  for (std::uint32_t pid = 100; pid <= 132; ++pid) {
    // pid is used as the window handle too, so each process gets its own front window.
    open_app("chrome.exe", "Chrome_WidgetWin_1", pid, pid);
    // Each process is still inside its grace period, so nothing is typed.
    EXPECT_EQ(probed_kind(), nullopt);
  }
  // 33 processes were met but only 32 stay listed, so pid 100, the oldest, was dropped.
  EXPECT_EQ(platform.chromium_list_size(), 32u);
  // After 3 s every listed process is past its grace period.
  clock->advance(3s);
  auto bare_of = [&](std::uint32_t pid) {
    desk->set_foreground(pid);
    desk->focus(
        desk->add_element({.control_type = win32::uia_pane, .pid = pid, .native_window = pid}));
    return probed_kind();
  };
  // pid 101 is still listed and its grace period is over, so its bare window passes.
  EXPECT_EQ(bare_of(101), K::BareCaret);  // still listed: grace over
  // pid 100 is met as a new process and gets a fresh grace period. Listing it pushes out another
  // entry, which keeps the size at 32.
  EXPECT_EQ(bare_of(100), nullopt);       // dropped: met as new
  EXPECT_EQ(platform.chromium_list_size(), 32u);
}

// ---- enter_target_state ----

struct EnterCase {
  const char* name;
  SimElement element{};
  std::string window_class = "WriterFrame";
  // When true, an OpenConsole process whose parent is the app is added.
  bool console_child = false;
  // Expected result of enter_target_state. nullopt means unknown.
  std::optional<bool> answer{};
};
void PrintTo(const EnterCase& c, std::ostream* os) {
  *os << c.name;
}

class EnterTest : public DeskTest, public ::testing::WithParamInterface<EnterCase> {};

TEST_P(EnterTest, DecidesWhetherEnterGoesIn) {
  const auto& c = GetParam();
  desk->window(app_window).class_name = c.window_class;
  // The child is added before focusing, so it already exists when the state is read.
  if (c.console_child)
    desk->add_process(
        {.pid = 90, .parent_pid = app_pid, .image_path = R"(C:\Windows\System32\OpenConsole.EXE)"});
  focus(c.element);
  EXPECT_EQ(platform.enter_target_state(), c.answer);
}

// Sets the read-only attribute reported by the text range and whether the element has keyboard
// focus. UiaVariant also carries non-boolean values such as VariantObject.
SimElement text_range(SimElement e, UiaVariant read_only, bool keyboard_focus = true) {
  e.text_read_only = read_only;
  e.keyboard_focus = keyboard_focus;
  return e;
}

// Enter goes in for any edit, even a read-only one. It also goes in for a document that is
// writable or has no value pattern, a read-only document whose focused range is writable, other
// writable controls, console windows and windows with a console-host child. A read-only range, an
// unfocused element, a non-boolean attribute and a failed read each answer false. Only a failed
// control-type read is unknown.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnterTest,
    ::testing::Values(
        EnterCase{.name = "edit", .element = el(win32::uia_edit, true), .answer = true},
        EnterCase{
            .name = "writable_document", .element = el(win32::uia_document, false), .answer = true},
        EnterCase{.name = "document_without_value_pattern",
                  .element = el(win32::uia_document, nullopt),
                  .answer = true},
        EnterCase{.name = "read_only_document_with_writable_range",
                  .element = text_range(el(win32::uia_document, true), false),
                  .answer = true},
        EnterCase{.name = "read_only_document_with_read_only_range",
                  .element = text_range(el(win32::uia_document, true), true),
                  .answer = false},
        EnterCase{.name = "range_of_an_unfocused_element",
                  .element = text_range(el(win32::uia_document, true), false, false),
                  .answer = false},
        EnterCase{.name = "range_value_not_a_boolean",
                  .element = text_range(el(win32::uia_document, true), VariantObject{}),
                  .answer = false},
        EnterCase{.name = "range_read_fails",
                  .element = failing(text_range(el(win32::uia_pane, nullopt), false),
                                     SimRead::range_attribute),
                  .answer = false},
        EnterCase{.name = "writable_other_control",
                  .element = el(win32::uia_pane, false),
                  .answer = true},
        EnterCase{.name = "value_flag_fails_counts_read_only",
                  .element = failing(el(win32::uia_pane, false), SimRead::value_read_only),
                  .answer = false},
        EnterCase{.name = "console_window",
                  .element = el(win32::uia_pane, nullopt),
                  .window_class = "ConsoleWindowClass",
                  .answer = true},
        EnterCase{.name = "window_with_a_console_host_child",
                  .element = el(win32::uia_pane, nullopt),
                  .console_child = true,
                  .answer = true},
        EnterCase{.name = "control_type_fails",
                  .element = failing(el(win32::uia_edit, false), SimRead::control_type),
                  .answer = nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeskTest, EnterTargetStateLogsItsAnswer) {
  focus(el(win32::uia_document, true));
  EXPECT_EQ(platform.enter_target_state(), false);
  // The log line holds the control type, the value's read-only flag and the answer.
  EXPECT_TRUE(logs.contains("uia enter focus: control 50030 value_read_only Some(true) -> false"));
}

TEST_F(DeskTest, EnterTargetStateWithoutClientIsUnknownAndSilent) {
  // Without a client the answer is unknown and nothing is logged at debug level.
  desk->fail_uia_client = true;
  focus(el(win32::uia_edit, false));
  EXPECT_EQ(platform.enter_target_state(), nullopt);
  EXPECT_TRUE(logs.texts(log::Level::debug).empty());
  desk->fail_uia_client = false;
  // With a working client but no focused element, the answer is also unknown.
  desk->focus(nullopt);
  EXPECT_EQ(platform.enter_target_state(), nullopt);
}

TEST_F(DeskTest, SnapshotFailureMeansNoConsoleChild) {
  desk->add_process(
      {.pid = 90, .parent_pid = app_pid, .image_path = R"(C:\Windows\System32\conhost.exe)"});
  // A conhost child counts as a console host, just as OpenConsole does in EnterTest.
  EXPECT_TRUE(platform.has_console_host_child(app_pid));
  // When the process snapshot fails, the answer is false rather than unknown.
  desk->fail_snapshot = true;
  EXPECT_FALSE(platform.has_console_host_child(app_pid));
}

// ---- pointer_target_clickable ----

struct PointerCase {
  const char* name;
  std::int32_t control{};
  // When set, a parent element with this control type is added above the pointed element.
  std::optional<std::int32_t> parent{};
  std::optional<bool> answer{};
};
void PrintTo(const PointerCase& c, std::ostream* os) {
  *os << c.name;
}

class PointerTest : public DeskTest, public ::testing::WithParamInterface<PointerCase> {};

TEST_P(PointerTest, JudgesTheElementUnderThePointer) {
  const auto& c = GetParam();
  std::optional<SimElementId> parent{};
  // The parent has no parent of its own, so only one level is checked.
  if (c.parent) parent = desk->add_element({.control_type = *c.parent});
  desk->set_element_at_pointer(desk->add_element({.control_type = c.control}, parent));
  EXPECT_EQ(platform.pointer_target_clickable(), c.answer);
  // Each call logs exactly one debug line, whatever its answer.
  EXPECT_EQ(logs.texts(log::Level::debug).size(), 1u);
}

// Buttons, split buttons and hyperlinks are clickable in themselves. Text or an image counts
// through a clickable parent. Text with no parent is unknown, while a pane, an edit or text in a
// pane is not clickable.
INSTANTIATE_TEST_SUITE_P(
    Cases, PointerTest,
    ::testing::Values(PointerCase{"button", win32::uia_button, nullopt, true},
                      PointerCase{"split_button", win32::uia_split_button, nullopt, true},
                      PointerCase{"hyperlink", win32::uia_hyperlink, nullopt, true},
                      PointerCase{"text_in_a_button", win32::uia_text, win32::uia_button, true},
                      PointerCase{"image_in_a_menu_item", win32::uia_image, win32::uia_menu_item,
                                  true},
                      PointerCase{"text_in_a_pane", win32::uia_text, win32::uia_pane, false},
                      PointerCase{"text_without_parent", win32::uia_text, nullopt, nullopt},
                      PointerCase{"pane", win32::uia_pane, nullopt, false},
                      PointerCase{"edit", win32::uia_edit, nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeskTest, PointerTargetUnknownPathsStillLog) {
  // A failed cursor read gives an unknown answer.
  desk->fail_cursor_pos = true;
  EXPECT_EQ(platform.pointer_target_clickable(), nullopt);
  desk->fail_cursor_pos = false;
  EXPECT_EQ(platform.pointer_target_clickable(), nullopt);  // nothing under the pointer
  // Both unknown paths log the same line.
  EXPECT_EQ(logs.texts(log::Level::debug),
            (std::vector<std::string>{"uia pointer target: clickable None",
                                      "uia pointer target: clickable None"}));
}

// ---- Foreground application and title ----

TEST_F(DeskTest, ForegroundAppIdAndTitle) {
  EXPECT_EQ(platform.foreground_app_id(), "Writer.exe");
  EXPECT_EQ(platform.foreground_window_title(), "Untitled");
  // An empty title is reported as nullopt, not as an empty string.
  desk->window(app_window).title = "";
  EXPECT_EQ(platform.foreground_window_title(), nullopt);
  // If the process cannot be opened, there is no app id, while the title read does not depend on
  // the process.
  desk->process(app_pid).can_open = false;
  EXPECT_EQ(platform.foreground_app_id(), nullopt);
  desk->set_foreground(0);
  EXPECT_EQ(platform.foreground_app_id(), nullopt);
  EXPECT_EQ(platform.foreground_window_title(), nullopt);
}

// 510 one-unit characters plus a two-unit character make 512 UTF-16 units. A cut at 511 keeps the
// first half of the pair, and that unpaired half is replaced.
TEST_F(DeskTest, LongTitleIsCutAt511UnitsAndASplitPairReplaced) {
  std::string title(510, 'a');
  title += "\xF0\x9F\x98\x80";  // one character, two UTF-16 units: the second does not fit
  desk->window(app_window).title = title;
  auto read = platform.foreground_window_title();
  ASSERT_TRUE(read);
  // The 510 characters survive, and the replacement bytes stand where the split character was.
  EXPECT_EQ(*read, std::string(510, 'a') + "\xEF\xBF\xBD");
}

TEST_F(DeskTest, ExeNameWithoutBackslashIsTheWholePath) {
  desk->process(app_pid).image_path = "Writer.exe";
  // With no backslash in the image path, the whole path is the name.
  EXPECT_EQ(platform.process_exe_name(app_pid), "Writer.exe");
  // pid 0 has no process, so the name is empty.
  EXPECT_EQ(platform.process_exe_name(0), "");
}

}  // namespace
}  // namespace zuli::testing

namespace zuli::testing {
namespace {

// Here (no Windows desktop) the platform says it lacks the permission, so that
// the tray asks for it, and refuses every input in its own words.
TEST(MakePlatform, WithoutADesktopBackendTheProgramIsToldWhyNothingIsTyped) {
  // On a system without the Windows backend, make_platform still returns a platform and a
  // pointer-smoothing slot.
  auto made = make_platform(std::make_shared<InputClockState>(system_clock()));
  ASSERT_TRUE(made.platform);
  ASSERT_TRUE(made.pointer_smoothing);
  Platform& platform = *made.platform;
  EXPECT_FALSE(platform.accessibility_granted());
  log::Capture logs;
  platform.request_accessibility();
  // The request logs exactly one info line and grants nothing.
  EXPECT_EQ(logs.texts(log::Level::info).size(), 1u);
  EXPECT_EQ(platform.focused_target(), FocusTarget{});
  // Typing and retyping are refused as untrusted, whatever the target.
  EXPECT_EQ(platform.type_into(FocusTarget{}, "x"), TypeOutcome::untrusted);
  EXPECT_EQ(platform.retype_into(FocusTarget{}, 2, "x"), TypeOutcome::untrusted);
  const FocusTarget target{.app = "Writer.exe", .process_id = 40, .typeable = true};
  // The report keeps the target's app name while giving the refusal.
  TypeReport report = platform.retype_into_reported(target, 1, "x");
  EXPECT_EQ(report.outcome, TypeOutcome::untrusted);
  EXPECT_EQ(report.reason, "untrusted");
  EXPECT_EQ(report.target_app, "Writer.exe");
  EXPECT_FALSE(report.ok);
  // An empty target's app becomes nullopt in the report, not an empty string.
  EXPECT_EQ(platform.type_into_reported(FocusTarget{}, "x").target_app, std::nullopt);
  // send_input returns true for every one of these actions, even though typing text is refused.
  for (auto action : {InputAction::of(InputKind::Enter), InputAction::move(1, 1),
                      InputAction::button(true), InputAction::wheel(1)})
    EXPECT_TRUE(platform.send_input(action));
  EXPECT_FALSE(platform.handles_slide_keys());
  // The slide key is not handled, so the call returns 0.
  EXPECT_EQ(platform.handle_slide_key(0, Clock::Mono{}), 0);
  // Nothing feeds the smoothing slot, so a reset finds nothing to release.
  EXPECT_EQ(made.pointer_smoothing->get(), nullptr);
  made.pointer_smoothing->reset_remote_pointer();
}

// Four threads probe the same Chromium window 20 times each.
TEST_F(DeskTest, ProbesFromManyThreadsShareTheChromiumList) {
  desk->window(app_window).class_name = "Chrome_WidgetWin_1";
  focus({.control_type = win32::uia_pane, .native_window = app_window});
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 20; ++k) platform.probe_target(false, true);
    });
  for (auto& t : threads) t.join();
  // However the probes interleave, the one process is listed only once.
  EXPECT_EQ(platform.chromium_list_size(), 1u);
  // Each thread created its own client, so 4 clients were made in all.
  EXPECT_EQ(desk->uia_clients_created(), 4);
}

}  // namespace
}  // namespace zuli::testing
