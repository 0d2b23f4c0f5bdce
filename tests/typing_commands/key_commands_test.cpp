// The key, click and clipboard commands: control off and on, Enter only where
// the last typing went, the shared key limiter, copying through the clipboard.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/json.hpp"
#include "typing_fixture.hpp"

namespace zuli::testing {
namespace {

using namespace std::chrono_literals;
using protocol::PressKey;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Keeps only each action's kind, so matchers compare the order of sent inputs and nothing else.
std::vector<InputKind> kinds(const std::vector<InputAction>& actions) {
  std::vector<InputKind> out;
  for (const auto& a : actions) out.push_back(a.kind);
  return out;
}

// ---- Control off, on the fake platform ----

class KeysTest : public FakeTypingFixture {
 protected:
  // Unlike the dispatcher helper, an error comes back as the bare message with no prefix.
  std::string copy_answer() {
    auto answer = keys.press_copy(*core);
    return answer ? json::write(*answer) : answer.error();
  }
};

// With remote control off, the key and copy are refused and the click yields a null value, yet no
// input reaches the fake. Only the key call writes a log line, and the counters end at one ignored
// and zero clicks.
TEST_F(KeysTest, WithControlOffOnlyCountsAndRefuses) {
  EXPECT_EQ(word(keys.press_key(*core, PressKey::Paste)), "not_allowed");
  EXPECT_EQ(copy_answer(), R"({"outcome":"not_allowed","text":null})");
  auto click = keys.pointer_click(*core);
  ASSERT_TRUE(click.has_value());
  EXPECT_TRUE(click->is_null());
  EXPECT_THAT(fake->inputs, IsEmpty());
  EXPECT_THAT(lines(), ElementsAre("key Paste: not_allowed"));
  auto counts = core->remote_control_state->counts();
  EXPECT_EQ(counts.ignored, 1u);
  EXPECT_EQ(counts.clicks, 0u);
}

TEST_F(KeysTest, WithControlOnKeysAndClicksGoThrough) {
  core->remote_control_on.store(true);
  EXPECT_EQ(word(keys.press_key(*core, PressKey::Back)), "pressed");
  EXPECT_EQ(word(keys.press_key(*core, PressKey::Forward)), "pressed");
  EXPECT_EQ(word(keys.press_key(*core, PressKey::Paste)), "pressed");
  ASSERT_TRUE(keys.pointer_click(*core).has_value());
  EXPECT_THAT(kinds(fake->inputs),
              ElementsAre(InputKind::Back, InputKind::Forward, InputKind::Paste, InputKind::Click));
  EXPECT_THAT(lines(),
              ElementsAre("key Back: pressed", "key Forward: pressed", "key Paste: pressed"));
  // The click is counted, and the input clock records the fake clock's current time as the latest
  // remote input.
  EXPECT_EQ(core->remote_control_state->counts().clicks, 1u);
  EXPECT_EQ(input_clock->latest_remote_input(), clock->now());

  // Once the fake refuses input, the key answers failed and the click still returns a value, and
  // one not_applied is counted.
  fake->input_refused = true;
  EXPECT_EQ(word(keys.press_key(*core, PressKey::Back)), "failed");
  ASSERT_TRUE(keys.pointer_click(*core).has_value());
  EXPECT_EQ(core->remote_control_state->counts().not_applied, 1u);
}

// clickable and enter_state are fed to the fake's focus probe; answer is the expected word and log
// suffix, and sent is the single input kind expected.
struct ProbeCase {
  const char* name;
  std::optional<bool> clickable;
  std::optional<bool> enter_state;
  const char* answer;
  InputKind sent;
};
// Lets gtest show each case by its name instead of its bytes.
void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << c.name;
}
class EnterWithControlTest : public KeysTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(EnterWithControlTest, ChoosesBetweenAClickAndEnter) {
  const auto& c = GetParam();
  core->presentation_on.store(true);  // a remote view lends control
  fake->clickable = c.clickable;
  fake->enter_state = c.enter_state;
  EXPECT_EQ(word(keys.press_enter(*core)), c.answer);
  EXPECT_THAT(kinds(fake->inputs), ElementsAre(c.sent));
  EXPECT_THAT(lines(), ElementsAre(std::string("enter: ") + c.answer));
}

// Enter is sent only when the focus is known not to be clickable and the enter state is true; a
// clickable focus wins even with an editable one, and unknown or false values fall back to a
// click.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnterWithControlTest,
    ::testing::Values(ProbeCase{"clickable_wins", true, true, "clicked", InputKind::Click},
                      ProbeCase{"editable_focus", false, true, "pressed", InputKind::Enter},
                      ProbeCase{"both_unknown", std::nullopt, std::nullopt, "clicked",
                                InputKind::Click},
                      ProbeCase{"neither", false, false, "clicked", InputKind::Click}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit is shared: after 30 presses alternating Enter and Back, a paste, an Enter and a copy
// all fail. No input is sent for them, so the fake still holds 30, and limited counts 3. One
// second of fake clock later a key goes through again.
TEST_F(KeysTest, EveryKeyCommandSharesTheLimiter) {
  core->remote_control_on.store(true);
  fake->enter_state = true;
  for (int i = 0; i < 30; ++i)
    ASSERT_EQ(word(keys.press_key(*core, i % 2 ? PressKey::Back : PressKey::Enter)), "pressed");
  // Clearing the logs leaves only the three limited calls in lines().
  logs.clear();
  EXPECT_EQ(word(keys.press_key(*core, PressKey::Paste)), "failed");
  EXPECT_EQ(word(keys.press_enter(*core)), "failed");
  EXPECT_EQ(copy_answer(), R"({"outcome":"failed","text":null})");
  EXPECT_EQ(fake->inputs.size(), 30u);
  EXPECT_EQ(core->remote_control_state->counts().limited, 3u);
  EXPECT_THAT(lines(), ElementsAre("key Paste: failed", "enter: failed", "key Copy: failed"));

  clock->advance(1s);
  EXPECT_EQ(word(keys.press_key(*core, PressKey::Paste)), "pressed");
}

// ---- Enter with control off, on the simulated desktop ----

class EnterTest : public TypingFixture {
 protected:
  // The element id is kept so the Enter test can put focus back on it.
  EnterTest() {
    element = bring_up(writer);
    start_utterance("u1");
  }
  // Types "hi" in utterance "u1" and then takes the utterance for insert while holding the
  // utterance lock, since core->utterance is shared state.
  void type_and_insert() {
    ASSERT_EQ(word(typing.type_text(*core, "u1", "hi", std::nullopt)), "typed");
    std::lock_guard guard(core->utterance.lock);
    take_utterance_for_insert(core->utterance.value, "u1");
  }
  SimElementId element = 0;
};

TEST_F(EnterTest, WithoutATypingEnterIsNotAllowed) {
  EXPECT_EQ(word(keys.press_enter(*core)), "not_allowed");
  EXPECT_EQ(typed(), u"");
  EXPECT_THAT(lines(), ElementsAre("enter: not_allowed"));
}

// Enter is pressed only while focus is on the same element, that element's window is in front, and
// the last typing recorded an element. Each of the three checks below breaks one of these and gets
// target_gone, and the typed text stays "hi\n".
TEST_F(EnterTest, EnterGoesOnlyWhereTheLastTypingWent) {
  type_and_insert();
  logs.clear();
  EXPECT_EQ(word(keys.press_key(*core, PressKey::Enter)), "pressed");
  EXPECT_EQ(typed(), u"hi\n");

  // Another element of the same window.
  desk->focus(desk->add_element(
      {.control_type = win32::uia_edit, .pid = writer.pid, .value_read_only = false}));
  EXPECT_EQ(word(keys.press_enter(*core)), "target_gone");
  // Back to the element, but another window in front.
  desk->focus(element);
  desk->set_foreground(mailer.window);
  EXPECT_EQ(word(keys.press_enter(*core)), "target_gone");
  // A last typing that recorded no element.
  desk->set_foreground(writer.window);
  {
    std::lock_guard guard(core->utterance.lock);
    // The element id is cleared under the utterance lock, as with every other access to
    // core->utterance here.
    core->utterance.value.last_typing->element_id.reset();
  }
  EXPECT_EQ(word(keys.press_enter(*core)), "target_gone");

  EXPECT_EQ(typed(), u"hi\n");
  EXPECT_THAT(lines(), ElementsAre("enter: pressed", "enter: target_gone", "enter: target_gone",
                                   "enter: target_gone"));
}

// ---- Copy ----

struct CopyCase {
  const char* name;
  std::optional<std::chrono::milliseconds> change_after;  // none: the clipboard stays
  std::optional<std::u16string> content;                  // none: no Unicode text
  // Number of open attempts that find the clipboard held before one succeeds.
  int busy_opens;
  // nullptr skips the answer check for a case whose long text is checked in a separate test.
  const char* answer;
  const char* line;
};
void PrintTo(const CopyCase& c, std::ostream* os) {
  *os << c.name;
}
class CopyTest : public KeysTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyTest, WatchesTheSequenceNumberAndCapsTheText) {
  const auto& c = GetParam();
  core->remote_control_on.store(true);
  if (c.change_after) clip->set_content_after(*c.change_after, c.content);
  clip->busy_opens = c.busy_opens;
  const std::string answer = copy_answer();
  if (c.answer) {
    EXPECT_EQ(answer, c.answer);
  }
  EXPECT_THAT(kinds(fake->inputs), ElementsAre(InputKind::Copy));
  EXPECT_THAT(lines(), ElementsAre(c.line));
  // Whatever the outcome, the copy must leave the clipboard closed.
  EXPECT_FALSE(clip->is_open());
}

// block_20000 sits exactly at the cap and block_20001 is one unit over it; text_20000 is the UTF-8
// text expected back.
const std::u16string block_20000 = SimClipboard::block(std::u16string(20'000, u'x'));
const std::u16string block_20001 = SimClipboard::block(std::u16string(20'001, u'x'));
const std::string text_20000(20'000, 'x');

// Every reported wait is a multiple of 25 ms, so a change at 60 ms is seen at 75 ms. The text
// stops at the first NUL, so "ab\0..." gives "ab", and "héllo" counts 5 chars. No text, empty
// text, an unpaired surrogate, a clipboard held for 1000 opens, or 20001 units all answer pressed
// with a null text and 0 chars. An unchanged clipboard answers failed after 400 ms.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyTest,
    ::testing::Values(
        CopyCase{"text_after_60_ms", 60ms, SimClipboard::block(u"h\u00e9llo"), 0,
                 R"({"outcome":"pressed","text":"héllo"})",
                 "key Copy: pressed, clipboard changed after 75 ms, 5 chars to the phone"},
        CopyCase{"block_longer_than_text", 1ms, std::u16string(u"ab\0\xD800zz", 6), 0,
                 R"({"outcome":"pressed","text":"ab"})",
                 "key Copy: pressed, clipboard changed after 25 ms, 2 chars to the phone"},
        CopyCase{"unchanged", std::nullopt, std::nullopt, 0, R"({"outcome":"failed","text":null})",
                 "key Copy: pressed, clipboard unchanged after 400 ms"},
        CopyCase{"changed_without_text", 10ms, std::nullopt, 0,
                 R"({"outcome":"pressed","text":null})",
                 "key Copy: pressed, clipboard changed after 400 ms, 0 chars to the phone"},
        CopyCase{"empty_text", 10ms, SimClipboard::block(u""), 0,
                 R"({"outcome":"pressed","text":null})",
                 "key Copy: pressed, clipboard changed after 400 ms, 0 chars to the phone"},
        CopyCase{"unpaired_surrogate", 10ms, SimClipboard::block(u"a\xDC00"), 0,
                 R"({"outcome":"pressed","text":null})",
                 "key Copy: pressed, clipboard changed after 400 ms, 0 chars to the phone"},
        CopyCase{"held_by_another_program", 10ms, SimClipboard::block(u"abc"), 1000,
                 R"({"outcome":"pressed","text":null})",
                 "key Copy: pressed, clipboard changed after 400 ms, 0 chars to the phone"},
        CopyCase{"held_a_little", 10ms, SimClipboard::block(u"abc"), 8,
                 R"({"outcome":"pressed","text":"abc"})",
                 "key Copy: pressed, clipboard changed after 50 ms, 3 chars to the phone"},
        CopyCase{"over_the_cap", 10ms, block_20001, 0, R"({"outcome":"pressed","text":null})",
                 "key Copy: pressed, clipboard changed after 25 ms, 0 chars to the phone"},
        CopyCase{"at_the_cap", 10ms, block_20000, 0,
                 nullptr,  // checked below
                 "key Copy: pressed, clipboard changed after 25 ms, 20000 chars to the phone"}),
    [](const auto& info) { return std::string(info.param.name); });

// press_copy hands back all 20000 chars at the cap, while press_key with Copy answers only the
// word, even though new text is waiting.
TEST_F(KeysTest, ACopiedTextAtTheCapIsHandedOnAndPressKeyAnswersOnlyTheWord) {
  core->remote_control_on.store(true);
  clip->set_content_after(10ms, block_20000);
  auto answer = keys.press_copy(*core);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->find("text")->as_string(), text_20000);

  clip->set_content_after(10ms, SimClipboard::block(u"abc"));
  auto pressed = keys.press_key(*core, PressKey::Copy);
  ASSERT_TRUE(pressed.has_value());
  EXPECT_EQ(json::write(*pressed), R"("pressed")");
}

// ---- copy_text ----

TEST_F(KeysTest, CopyTextPutsTheTextOnTheClipboard) {
  // The UTF-8 input becomes a UTF-16 block holding "héllo", counted as 5 chars, and one revert is
  // expected after the impersonated close.
  auto answer = keys.copy_text("h\xC3\xA9llo");
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(clip->content(), SimClipboard::block(u"h\u00e9llo"));
  EXPECT_FALSE(clip->is_open());
  EXPECT_EQ(clip->impersonated_closes(), 1) << "closed under the anonymous token";
  EXPECT_EQ(clip->reverts(), 1);

  // An empty string still succeeds and writes an empty block, logged as 0 chars.
  ASSERT_TRUE(keys.copy_text("").has_value());
  EXPECT_EQ(clip->content(), SimClipboard::block(u""));
  EXPECT_THAT(lines(), ElementsAre("copied 5 chars", "copied 0 chars"));
}

// With 5 held opens, the sixth attempt succeeds after 25 ms of fake clock. With 6 held opens, all
// six attempts fail, the attempt count reaches 12 in total, the error is the occupied message, and
// the content is left as it was.
TEST_F(KeysTest, CopyTextTriesSixTimesWhileTheClipboardIsHeld) {
  const auto start = clock->now();
  clip->busy_opens = 5;
  ASSERT_TRUE(keys.copy_text("a").has_value());
  EXPECT_EQ(clip->open_attempts(), 6);
  EXPECT_EQ(clock->now() - start, 25ms);

  clip->busy_opens = 6;
  const auto before = clip->content();
  auto answer = keys.copy_text("b");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), kClipboardOccupied);
  EXPECT_EQ(clip->open_attempts(), 12);
  EXPECT_EQ(clip->content(), before);
}

// When both the set and the impersonation fail, the clipboard is still closed, nothing is reverted
// or logged, and the error carries the fixed message.
TEST_F(KeysTest, CopyTextThatCannotHandOverClosesTheClipboard) {
  clip->fail_set = true;
  clip->fail_impersonation = true;
  auto answer = keys.copy_text("a");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(),
            "Unknown error while interacting with the clipboard: Could not place the specified "
            "text to the clipboard");
  EXPECT_FALSE(clip->is_open());
  EXPECT_EQ(clip->reverts(), 0) << "no revert without an impersonation";
  EXPECT_THAT(lines(), IsEmpty());
}

}  // namespace
}  // namespace zuli::testing
