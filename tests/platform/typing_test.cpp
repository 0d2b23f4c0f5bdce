/*
 * Tests text typing on a simulated desk through `retype_into`, `type_into` and their reported
 * forms. Text is normalised by target kind (single line, multi line, bare caret). Any erase count
 * becomes backspace pairs sent before the text in the same call. Typing waits for held modifiers
 * other than shift and refuses after 500 ms. Console-like windows get real key presses per
 * character while attached to the app thread, and fall back to Unicode events where a key cannot
 * be used. Input-method windows are switched to alphanumeric mode around typing and restored
 * afterwards.
 */
#include <gtest/gtest.h>

#include "desk_fixture.hpp"
#include "win32/constants.hpp"

namespace zuli::testing {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<InputEvent>;

// Keyboard event with explicit flags, shared by the helpers below.
InputEvent kb(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
  return {.type = InputEvent::Type::keyboard, .vk = vk, .scan = scan, .flags = flags};
}
// Takes the left side by value and appends, so chains like `a + b + c` build one list.
Events operator+(Events a, const Events& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Unicode events of a UTF-16 text.
Events uni(std::u16string_view text) {
  Events out;
  for (char16_t unit : text) {
    out.push_back(kb(0, unit, win32::keyeventf_unicode));
    out.push_back(kb(0, unit, win32::keyeventf_unicode | win32::keyeventf_keyup));
  }
  return out;
}
// Real key press and release with no flags.
Events key(std::uint16_t vk, std::uint16_t scan) {
  return {kb(vk, scan, 0), kb(vk, scan, win32::keyeventf_keyup)};
}
// Wraps a key in shift down/up, as expected for capitals in consoles.
Events shifted(std::uint16_t vk, std::uint16_t scan) {
  return Events{kb(win32::vk_shift, 0x2A, 0)} + key(vk, scan) +
         Events{kb(win32::vk_shift, 0x2A, win32::keyeventf_keyup)};
}
const Events enter = key(win32::vk_return, 0x1C);
const Events backspace = key(win32::vk_back, 0x0E);

// Each helper sets up the focused element before typing, so tests choose how the target is
// classified.
class TypingTest : public DeskTest {
 protected:
  // `type()` aims every call at this app and process; the refusal tests swap in other targets.
  FocusTarget target{.app = "Writer.exe", .process_id = app_pid};

  void single_line() { focus({.control_type = win32::uia_edit, .value_read_only = false}); }
  void multi_line() { focus({.control_type = win32::uia_document, .value_read_only = false}); }
  // A console window: its focus is classified, then typed into as a bare caret.
  void console() {
    desk->window(app_window).class_name = "ConsoleWindowClass";
    focus({.control_type = win32::uia_document, .value_read_only = false});
  }
  // At most one branch runs; any other kind leaves the focus unset.
  void set_kind(TargetKind kind) {
    if (kind == TargetKind::SingleLine) single_line();
    if (kind == TargetKind::MultiLine) multi_line();
    if (kind == TargetKind::BareCaret) console();
  }

  // `erase` defaults to 0, meaning no backspaces.
  TypeOutcome type(std::string_view text, std::uint64_t erase = 0) {
    return platform.retype_into(target, erase, text);
  }
  Events typed() { return desk->injected_events(); }
  std::vector<std::string> info_lines() { return logs.texts(log::Level::info); }
};

// ---- Normalising the text by target kind ----

struct NormaliseCase {
  const char* name;
  TargetKind kind;
  std::string text;
  Events events;
};
void PrintTo(const NormaliseCase& c, std::ostream* os) {
  *os << c.name;
}

class NormaliseTest : public TypingTest, public ::testing::WithParamInterface<NormaliseCase> {};

// Every case must be one input call of exactly the normalised events.
TEST_P(NormaliseTest, TypesTheNormalisedText) {
  const auto& c = GetParam();
  desk->set_caps_lock(true);  // keeps console typing on Unicode events
  set_kind(c.kind);
  EXPECT_EQ(type(c.text), TypeOutcome::typed);
  EXPECT_EQ(typed(), c.events);
  EXPECT_EQ(desk->input_calls().size(), 1u);
}

// CRLF becomes Enter in multi-line targets and a space elsewhere. CR CR LF gives two breaks. A tab
// is always a space. Each other control character becomes one space: three of them give "x   y".
INSTANTIATE_TEST_SUITE_P(
    Cases, NormaliseTest,
    ::testing::Values(
        NormaliseCase{"crlf_multi_line", TargetKind::MultiLine, "a\r\nb",
                      uni(u"a") + enter + uni(u"b")},
        NormaliseCase{"crlf_single_line", TargetKind::SingleLine, "a\r\nb", uni(u"a b")},
        NormaliseCase{"crlf_bare_caret", TargetKind::BareCaret, "a\r\nb", uni(u"a b")},
        NormaliseCase{"cr_cr_lf_is_two_breaks", TargetKind::MultiLine, "a\r\r\nb",
                      uni(u"a") + enter + enter + uni(u"b")},
        NormaliseCase{"unicode_breaks", TargetKind::MultiLine,
                      "1\xC2\x85"
                      "2\xE2\x80\xA8"
                      "3\xE2\x80\xA9",
                      uni(u"1") + enter + uni(u"2") + enter + uni(u"3") + enter},
        NormaliseCase{"tab_multi_line", TargetKind::MultiLine, "a\tb", uni(u"a b")},
        NormaliseCase{"tab_single_line", TargetKind::SingleLine, "a\tb", uni(u"a b")},
        NormaliseCase{"tab_bare_caret", TargetKind::BareCaret, "a\tb", uni(u"a b")},
        NormaliseCase{"other_controls", TargetKind::MultiLine,
                      std::string("x\x01\x7F\xC2\x9F", 5) + "y", uni(u"x   y")},
        NormaliseCase{"surrogate_pair", TargetKind::SingleLine, "\xF0\x9F\x98\x80!",
                      uni(u"\U0001F600!")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Erase ----

TEST_F(TypingTest, NothingToTypeSendsNothing) {
  // Empty text still answers typed but makes no input call.
  single_line();
  EXPECT_EQ(type(""), TypeOutcome::typed);
  EXPECT_TRUE(desk->input_calls().empty());
}

// Erase 3 gives three backspace pairs. Erase 1 with "ok" puts the backspace before the text in the
// same call.
TEST_F(TypingTest, EraseSendsBackspacePairsFirst) {
  single_line();
  EXPECT_EQ(type("", 3), TypeOutcome::typed);
  EXPECT_EQ(typed(), backspace + backspace + backspace);
  desk->input_calls();
  EXPECT_EQ(type("ok", 1), TypeOutcome::typed);
  EXPECT_EQ(desk->input_calls().back().events, backspace + uni(u"ok"));
}

// Erasing before text that normalisation would change is refused as no_focus, with no key and no
// info line. So is an erase count too large for one call.
TEST_F(TypingTest, EraseWithAChangedTextIsRefusedWithoutAKey) {
  single_line();
  for (const char* text : {"a\nb", "a\tb", "a\r\nb"})
    EXPECT_EQ(type(text, 2), TypeOutcome::no_focus) << text;
  multi_line();
  EXPECT_EQ(type("a\r\nb", 2), TypeOutcome::no_focus);
  EXPECT_EQ(type("fine", std::uint64_t{1} << 40),
            TypeOutcome::no_focus);  // more than one call can hold
  EXPECT_TRUE(desk->input_calls().empty());
  EXPECT_TRUE(info_lines().empty());
}

// ---- The modifier wait ----

TEST_F(TypingTest, HeldCtrlRefusesAfterHalfASecond) {
  // Held ctrl is polled for 500 ms in all, then typing is refused with one info line and no input.
  single_line();
  desk->hold_key(win32::vk_rcontrol);
  EXPECT_EQ(type("x"), TypeOutcome::no_focus);
  EXPECT_EQ(clock->slept(), 500ms);
  EXPECT_EQ(info_lines(), std::vector<std::string>{"a modifier key is held; not typing"});
  EXPECT_TRUE(desk->input_calls().empty());
}

// The key is released at 110 ms, so the fifth 25 ms poll at 125 ms sees it free.
TEST_F(TypingTest, ModifierReleasedInTimeIsWaitedFor) {
  single_line();
  desk->hold_key(win32::vk_lwin, 0ms, 110ms);
  auto report = platform.type_into_reported(target, "x");
  EXPECT_TRUE(report.ok);
  EXPECT_EQ(report.ms, 125u);  // five polls of 25 ms
  EXPECT_EQ(typed(), uni(u"x"));
}

// Shift is not waited for: no sleep at all.
TEST_F(TypingTest, HeldShiftDoesNotDelayTyping) {
  single_line();
  desk->hold_key(win32::vk_lshift);
  EXPECT_EQ(type("x"), TypeOutcome::typed);
  EXPECT_EQ(clock->slept(), 0ms);
}

// ---- Real key presses in bare-caret windows ----

TEST_F(TypingTest, ConsoleGetsRealKeysWithShift) {
  console();
  EXPECT_EQ(type("Hello"), TypeOutcome::typed);
  EXPECT_EQ(typed(),
            shifted('H', 0x23) + key('E', 0x12) + key('L', 0x26) + key('L', 0x26) + key('O', 0x18));
  EXPECT_EQ(desk->attachments(),
            (std::vector<std::pair<std::uint32_t, bool>>{{app_thread, true}, {app_thread, false}}));
  EXPECT_TRUE(info_lines().empty());
}

// Caps lock, a shift still held at the start and a failed attach each force Unicode typing. Each
// logs the fallback line once, three in all.
TEST_F(TypingTest, ConsoleFallsBackToUnicode) {
  const std::string fallback = "bare-caret window: real key presses unavailable, typing as Unicode";
  console();
  desk->set_caps_lock(true);
  EXPECT_EQ(type("Hi"), TypeOutcome::typed);
  EXPECT_EQ(typed(), uni(u"Hi"));
  EXPECT_EQ(info_lines(), std::vector<std::string>{fallback});

  desk->set_caps_lock(false);
  desk->hold_key(win32::vk_rshift, 0ms, 1ms);
  EXPECT_EQ(type("Hi"), TypeOutcome::typed);
  EXPECT_EQ(desk->input_calls().back().events, uni(u"Hi"));

  desk->fail_attach = true;
  EXPECT_EQ(type("Hi"), TypeOutcome::typed);
  EXPECT_EQ(desk->input_calls().back().events, uni(u"Hi"));
  EXPECT_EQ(info_lines(), std::vector<std::string>(3, fallback));
}

// A caret in a plain pane counts as a console when a conhost child process belongs to the app.
TEST_F(TypingTest, PlainWindowWithAConsoleHostChildGetsRealKeys) {
  show_caret(true);
  focus({.control_type = win32::uia_pane});  // a caret without an editable element
  desk->add_process(
      {.pid = 90, .parent_pid = app_pid, .image_path = R"(C:\Windows\System32\conhost.exe)"});
  EXPECT_EQ(type("ab"), TypeOutcome::typed);
  EXPECT_EQ(typed(), key('A', 0x1E) + key('B', 0x30));
}

// Without that child process the same pane gets Unicode events.
TEST_F(TypingTest, PlainBareCaretWindowGetsUnicode) {
  show_caret(true);
  focus({.control_type = win32::uia_pane});
  EXPECT_EQ(type("ab"), TypeOutcome::typed);
  EXPECT_EQ(typed(), uni(u"ab"));
}

// Each character is checked against the German layout: keys it maps to a plain press go as keys,
// the rest as Unicode.
TEST_F(TypingTest, LayoutDecidesCharacterByCharacter) {
  console();
  desk->set_thread_layout(app_thread, sim_layout_de);
  // '@' needs AltGr and the accent is a dead key: both go in as Unicode.
  EXPECT_EQ(type("z@\xC2\xB4\xC3\xA4\xE2\x82\xAC"), TypeOutcome::typed);
  EXPECT_EQ(typed(), key('Z', 0x15) + uni(u"@\u00B4") + key(0xDE, 0x28) + uni(u"\u20AC"));
}

// In consoles a newline is a space key press and the emoji stays Unicode.
TEST_F(TypingTest, ConsoleLineBreaksAndEmojiStayUnicode) {
  console();
  EXPECT_EQ(type("a\n\xF0\x9F\x98\x80"), TypeOutcome::typed);
  EXPECT_EQ(typed(), key('A', 0x1E) + key(win32::vk_space, 0x39) + uni(u"\U0001F600"));
}

// ---- The input method ----

class InputMethodTest : public TypingTest {
 protected:
  static constexpr std::uint32_t native = 0x09;  // native + full shape
  // Every test here types into a console whose input method reports native mode.
  InputMethodTest() {
    console();
    desk->set_input_method(app_window, {.window = 0x300, .mode = native});
  }
};

// Text of only Hangul needs no alphanumeric switch, so no mode is set.
TEST_F(InputMethodTest, HangulOnlyLeavesTheInputMethodAlone) {
  EXPECT_EQ(type("\xED\x95\x9C"), TypeOutcome::typed);  // one Hangul syllable
  EXPECT_EQ(typed(), uni(u"\uD55C"));
  EXPECT_TRUE(desk->input_method_modes_set().empty());
}

// Mode goes to 0x00 for typing and back to native. Sleep is 3 ms × 2 characters + 100 ms = 106 ms.
TEST_F(InputMethodTest, AsciiSwitchesToAlphanumericAndRestores) {
  EXPECT_EQ(type("ok"), TypeOutcome::typed);
  EXPECT_EQ(typed(), key('O', 0x18) + key('K', 0x25));
  EXPECT_EQ(desk->input_method_modes_set(), (std::vector<std::uint32_t>{0x00, native}));
  EXPECT_EQ(clock->slept(), 106ms);  // 3 ms per character plus 100 ms
  EXPECT_EQ(desk->input_method_mode(), native);
}

// Erasing 4 before one Hangul character still forces the switch. Delay is 3 ms × (4+1) + 100 ms =
// 115 ms.
TEST_F(InputMethodTest, EraseAllowsTheSwitchAndCountsInTheDelay) {
  EXPECT_EQ(type("\xED\x95\x9C", 4), TypeOutcome::typed);
  EXPECT_EQ(clock->slept(), 115ms);
  EXPECT_EQ(desk->input_method_modes_set(), (std::vector<std::uint32_t>{0x00, native}));
}

// The mode changes to 0x01 at 50 ms, so restoring is skipped and 0x01 stays.
TEST_F(InputMethodTest, ModeSwitchedBackMeanwhileIsLeftAsItIs) {
  desk->set_input_method_mode_after(50ms, 0x01);
  EXPECT_EQ(type("ok"), TypeOutcome::typed);
  EXPECT_EQ(desk->input_method_modes_set(), (std::vector<std::uint32_t>{0x00}));
  EXPECT_EQ(desk->input_method_mode(), 0x01u);
}

// When the switch does not take, native mode is set back and the text goes as Unicode.
TEST_F(InputMethodTest, RefusedSwitchIsUndoneAndTypesUnicode) {
  desk->set_input_method(app_window, {.window = 0x300, .mode = native, .refuse_switch = true});
  EXPECT_EQ(type("ok"), TypeOutcome::typed);
  EXPECT_EQ(typed(), uni(u"ok"));
  EXPECT_EQ(desk->input_method_modes_set(), (std::vector<std::uint32_t>{0x00, native}));
}

// Only one mode set is allowed, so the restore fails and a warning names the mode in hex.
TEST_F(InputMethodTest, FailedRestoreIsLogged) {
  desk->set_input_method(app_window, {.window = 0x300, .mode = native, .sets_allowed = 1});
  EXPECT_EQ(type("ok"), TypeOutcome::typed);
  EXPECT_EQ(logs.texts(log::Level::warn),
            std::vector<std::string>{"input method mode 0x9 could not be restored"});
}

// If the mode cannot be read, no switch is tried and the text goes as Unicode.
TEST_F(InputMethodTest, UnreadableModeMeansUnicode) {
  desk->set_input_method(app_window, {.window = 0x300, .mode = 0, .fail_read = true});
  EXPECT_EQ(type("ok"), TypeOutcome::typed);
  EXPECT_EQ(typed(), uni(u"ok"));
}

// ---- Refusals and reports ----

TEST_F(TypingTest, ShortSendInputIsReported) {
  single_line();
  desk->accept_events = 5;
  EXPECT_EQ(type("abcdef"), TypeOutcome::no_focus);
  EXPECT_EQ(logs.texts(log::Level::warn),
            std::vector<std::string>{"keyboard input refused after 5 of 12 events"});
}

// A different pid, or the app's own window in front, gives app_changed. No foreground window, or
// no focused element, gives no_focus. No case injects anything.
TEST_F(TypingTest, TheApplicationInFrontMustBeTheTarget) {
  single_line();
  EXPECT_EQ(platform.type_into(FocusTarget{.process_id = 99}, "x"), TypeOutcome::app_changed);
  desk->add_window(
      {.handle = 0x20, .class_name = "ZuliWindow", .pid = desk->own_pid(), .thread_id = 2});
  desk->set_foreground(0x20);
  EXPECT_EQ(type("x"), TypeOutcome::app_changed);
  desk->set_foreground(0);
  EXPECT_EQ(type("x"), TypeOutcome::no_focus);
  desk->set_foreground(app_window);
  desk->focus(std::nullopt);
  EXPECT_EQ(type("x"), TypeOutcome::no_focus);
  EXPECT_TRUE(desk->input_calls().empty());
}

// Reports carry the outcome, the app name when known, the failure name, the method, the
// milliseconds waited and the ok flag. The held-ctrl case shows the 500 ms wait.
TEST_F(TypingTest, ReportCarriesTheOutcome) {
  single_line();
  EXPECT_EQ(
      platform.type_into_reported(target, "x"),
      (TypeReport{TypeOutcome::typed, std::nullopt, "Writer.exe", std::nullopt, "keys", 0, true}));
  EXPECT_EQ(platform.retype_into_reported(FocusTarget{.process_id = 7}, 1, "x"),
            (TypeReport{TypeOutcome::app_changed, std::nullopt, std::nullopt, "app_changed", "keys",
                        0, false}));
  desk->hold_key(win32::vk_control);
  EXPECT_EQ(platform.type_into_reported(target, "x"),
            (TypeReport{TypeOutcome::no_focus, std::nullopt, "Writer.exe", "no_focus", "keys", 500,
                        false}));
}

}  // namespace
}  // namespace zuli::testing
