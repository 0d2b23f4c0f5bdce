// The typing commands on a simulated desktop: corrections, utterances that are
// not current, type-again, retype, take-back, the probe and the accessibility
// event.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/headless/headless_shell.hpp"
#include "typing_fixture.hpp"
#include "utterance/flatten_line_breaks.hpp"

namespace zuli::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class TypingCommandsTest : public TypingFixture {
 protected:
  // The focus must be in Writer before start_utterance runs, because start_utterance stores the
  // platform's focused target at that moment as u1's target. So "u1" is current with a Writer
  // target, and "u0" is never started.
  TypingCommandsTest() {
    bring_up(writer);
    start_utterance("u1");
  }
  std::string type(const std::string& utt, const std::string& text,
                   std::optional<std::uint64_t> erase = std::nullopt) {
    // Reduces the command's answer to its string word, such as "typed" or "no_focus". erase is the
    // number of characters to take back before typing; when it is absent, nothing is taken back.
    return word(typing.type_text(*core, utt, text, erase));
  }
};

// ---- Corrections ----

struct CorrectionCase {
  const char* name;
  // Whether u1 typed "hello" before the correction; without it there is no recent typing to
  // correct.
  bool typed_before;
  std::chrono::milliseconds since;  // after the earlier typing
  // Characters to take back before typing "X"; the 40 and 41 cases put the accepted limit at 40.
  std::uint64_t erase;
  // The expected word; a refused correction answers no_focus.
  const char* answer;
};
// Lets gtest name each case by its name instead of dumping its bytes.
void PrintTo(const CorrectionCase& c, std::ostream* os) {
  *os << c.name;
}
class CorrectionTest : public TypingCommandsTest,
                       public ::testing::WithParamInterface<CorrectionCase> {};

// A correction is accepted only if it comes at most five seconds after the earlier typing and
// erases at most 40 characters. For example, 5000ms passes but 5100ms does not, and never having
// typed counts as too old.
TEST_P(CorrectionTest, NeedsARecentTypingAndAtMost40Chars) {
  const auto& c = GetParam();
  if (c.typed_before) {
    ASSERT_EQ(type("u1", "hello"), "typed");
  }
  clock->advance(c.since);
  // The insert count is taken and the logs are cleared first, so that a refusal can be shown to
  // add no insert event and the lines checked come only from the correction.
  const auto inserts_before = events("insert").size();
  logs.clear();
  const std::u16string before = typed();

  EXPECT_EQ(type("u1", "X", c.erase), c.answer);

  if (std::string_view(c.answer) == "typed") {
    // When accepted, exactly erase Backspaces and then X follow the earlier text: "hello", then
    // three \b, then "X".
    EXPECT_EQ(typed(), before + std::u16string(c.erase, u'\b') + u"X");
    EXPECT_THAT(lines(), Contains(fmt::format(
                             "took back {} chars and typed 1 chars into Writer.exe", c.erase)));
  } else {
    EXPECT_EQ(typed(), before) << "nothing typed or erased";
    EXPECT_EQ(events("insert").size(), inserts_before) << "no insert event";
    // A refusal logs one line and nothing else.
    EXPECT_THAT(lines(),
                ElementsAre(fmt::format("correction of {} chars refused (Writer.exe)", c.erase)));
  }
}

// The last argument names each instance after its case, so a failing instance reads as .../too_old
// rather than by index.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorrectionTest,
    ::testing::Values(CorrectionCase{"recent", true, 4900ms, 3, "typed"},
                      CorrectionCase{"exactly_five_seconds", true, 5000ms, 3, "typed"},
                      CorrectionCase{"too_old", true, 5100ms, 3, "no_focus"},
                      CorrectionCase{"never_typed", false, 0ms, 3, "no_focus"},
                      CorrectionCase{"forty", true, 1000ms, 40, "typed"},
                      CorrectionCase{"forty_one", true, 1000ms, 41, "no_focus"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Plain typing ----

TEST_F(TypingCommandsTest, TypesIntoTheTargetAndKeepsTheBookkeeping) {
  // "é" counts as one character, so the log says 5 chars.
  EXPECT_EQ(type("u1", "héllo"), "typed");
  EXPECT_EQ(typed(), u"héllo");
  // A plain typing sets the typed mark but leaves typing_count at 0.
  EXPECT_TRUE(record().typed);
  EXPECT_EQ(record().typing_count, 0u);
  EXPECT_THAT(lines(), ElementsAre("typed 5 chars into Writer.exe"));
  ASSERT_EQ(events("insert").size(), 1u);
  EXPECT_EQ(events("insert")[0].find("ok")->as_bool(), true);
  EXPECT_EQ(events("insert")[0].find("method")->as_string(), "keys");
  // The typing raises the input clock's latest synthetic input to the stepping clock's present
  // time.
  EXPECT_EQ(input_clock->latest_synthetic_input(), clock->now());
}

TEST_F(TypingCommandsTest, AnUtteranceThatIsNotCurrentHasNoTarget) {
  // u0 was never started, so it has no target. The log shows "-" where the app name would be.
  EXPECT_EQ(type("u0", "hello"), "no_focus");
  EXPECT_EQ(typed(), u"");
  EXPECT_THAT(lines(), ElementsAre("type outcome no_focus (-)"));
  ASSERT_EQ(events("insert").size(), 1u);
  // Even with no target, one insert event is queued, with ok false and reason no_target.
  EXPECT_EQ(json::write(events("insert")[0]),
            R"({"method":"keys","ms":0,"ok":false,"reason":"no_target"})");
}

TEST_F(TypingCommandsTest, EmptyTextIsTypedWithoutTheTypedMarkButRefreshesRecentTypings) {
  // Empty text still answers typed and puts u1 into recent_typings, but it sets no typed mark.
  EXPECT_EQ(type("u1", ""), "typed");
  EXPECT_FALSE(record().typed);
  // recent_typings is read under its own lock, since the commands share it.
  std::lock_guard guard(core->recent_typings.lock);
  EXPECT_EQ(core->recent_typings.value.count("u1"), 1u);
}

TEST_F(TypingCommandsTest, ASuccessfulTypingDropsEntriesOlderThanFiveSeconds) {
  ASSERT_EQ(type("u1", "a"), "typed");
  clock->advance(1s);
  ASSERT_EQ(type("u1", "b"), "typed");
  // After this step, u1's last typing is 6s old, beyond the five-second window, so u2's successful
  // typing prunes it.
  clock->advance(6s);
  // u2 must be started so that it is current and has a target to type into.
  start_utterance("u2");
  ASSERT_EQ(type("u2", "c"), "typed");
  std::lock_guard guard(core->recent_typings.lock);
  EXPECT_EQ(core->recent_typings.value.count("u1"), 0u);
  EXPECT_EQ(core->recent_typings.value.count("u2"), 1u);
}

TEST_F(TypingCommandsTest, AnotherAppInFrontIsReportedAndNothingIsTyped) {
  bring_up(mailer);
  // Mailer now has the focus while u1's target is in Writer, so nothing is typed. The log names
  // the target's app, not the app in front.
  EXPECT_EQ(type("u1", "hello"), "app_changed");
  EXPECT_EQ(typed(), u"");
  EXPECT_THAT(lines(), ElementsAre("type outcome app_changed (Writer.exe)"));
  EXPECT_FALSE(record().typed);
}

// ---- Type again ----

TEST_F(TypingCommandsTest, TypeAgainFlattensTheTextAndMakesTheNewFocusTheTarget) {
  const auto element = bring_up(mailer);
  // type_again works even for u0, which was never started. The line-break run "\r\n\r\n" becomes
  // one space and the tab is dropped, which gives "a bc".
  EXPECT_EQ(word(typing.type_again(*core, "u0", "a\r\n\r\nb\tc")), "typed");
  EXPECT_EQ(typed(), u"a bc");
  const auto now = record();
  EXPECT_EQ(now.utt_id, "u0");
  ASSERT_TRUE(now.target && now.last_typing);
  EXPECT_EQ(now.target->app, "Mailer.exe");
  // The new target and the last typing are the same focus.
  EXPECT_EQ(now.last_typing, now.target);
  // The element id is 42 followed by the simulated element's id.
  const std::vector<std::int32_t> element_id{42, element};
  EXPECT_EQ(now.last_typing->element_id, element_id);
  EXPECT_FALSE(now.pending);
}

// When type_again finds no focus, every field compared here is restored, last_activity included,
// even though the clock moved 2s.
TEST_F(TypingCommandsTest, TypeAgainThatFailsPutsTheRecordBackAsItWas) {
  ASSERT_EQ(type("u1", "hi"), "typed");
  const auto before = record();
  clock->advance(2s);
  desk->set_foreground(0);  // nothing in front
  EXPECT_EQ(word(typing.type_again(*core, "u0", "again")), "no_focus");
  const auto after = record();
  EXPECT_EQ(after.utt_id, before.utt_id);
  EXPECT_EQ(after.target, before.target);
  EXPECT_EQ(after.last_activity, before.last_activity);
  EXPECT_EQ(after.typed, before.typed);
  EXPECT_EQ(after.pending, before.pending);
  EXPECT_EQ(after.last_typing, before.last_typing);
}

// ---- Retype ----

TEST_F(TypingCommandsTest, RetypeReplacesTheEndWhileTheFocusStaysPut) {
  // Retype erases 2 characters and types "x y", with the newline flattened to a space, so 3
  // characters go in. The focus is still u1's target.
  EXPECT_EQ(word(typing.retype_text(*core, "u1", "x\ny", 2)), "typed");
  EXPECT_EQ(typed(), u"\b\bx y");
  EXPECT_THAT(lines(), ElementsAre("retype: took back 2 chars and typed 3 chars into Writer.exe"));
  EXPECT_FALSE(record().typed) << "retype sets no typed mark";
}

struct RetypeCase {
  const char* name;
  const char* utt;
  // 301 is one past the 300-character limit that take-back also enforces.
  std::uint64_t erase;
  int focus;  // 0 same, 1 another element of the window, 2 another window
  const char* answer;
  const char* line;
};
void PrintTo(const RetypeCase& c, std::ostream* os) {
  *os << c.name;
}
class RetypeRefusalTest : public TypingCommandsTest,
                          public ::testing::WithParamInterface<RetypeCase> {};

// Every refusal types nothing, logs exactly its one line, queues no insert event and leaves
// typing_count at 0.
TEST_P(RetypeRefusalTest, RefusesWithoutTyping) {
  const auto& c = GetParam();
  // Focus case 1 focuses a second editable element of Writer's process: same window, different
  // element.
  if (c.focus == 1)
    desk->focus(desk->add_element(
        {.control_type = win32::uia_edit, .pid = writer.pid, .value_read_only = false}));
  if (c.focus == 2) bring_up(mailer);
  EXPECT_EQ(word(typing.retype_text(*core, c.utt, "x", c.erase)), c.answer);
  EXPECT_EQ(typed(), u"");
  EXPECT_THAT(lines(), ElementsAre(c.line));
  EXPECT_TRUE(events("insert").empty());
  EXPECT_EQ(record().typing_count, 0u);
}

// The first case shows that the target check comes before the length check: u0 with 301 answers
// target_gone, not too_long.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetypeRefusalTest,
    ::testing::Values(
        RetypeCase{"no_target_before_too_long", "u0", 301, 0, "target_gone",
                   "retype: no target for utterance u0"},
        RetypeCase{"too_long", "u1", 301, 0, "too_long",
                   "retype: 301 chars to take back is too many (Writer.exe)"},
        RetypeCase{"another_element", "u1", 1, 1, "target_gone",
                   "retype: another window or element has focus, or it cannot be told "
                   "(Writer.exe)"},
        RetypeCase{"another_window", "u1", 1, 2, "target_gone",
                   "retype: another window or element has focus, or it cannot be told "
                   "(Writer.exe)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Take back ----

TEST_F(TypingCommandsTest, TakeBackErasesUpTo300Chars) {
  // 300 is accepted. It goes out as 300 Backspaces under a single insert event.
  EXPECT_EQ(word(typing.take_back(*core, "u1", 300)), "typed");
  EXPECT_EQ(typed(), std::u16string(300, u'\b'));
  EXPECT_THAT(lines(), ElementsAre("take back u1: typed, 300 chars"));
  EXPECT_EQ(events("insert").size(), 1u);

  logs.clear();
  // 301 is refused as too_long, and u0 is refused as no_target. Neither adds anything to what was
  // typed.
  EXPECT_EQ(word(typing.take_back(*core, "u1", 301)), "too_long");
  EXPECT_EQ(word(typing.take_back(*core, "u0", 1)), "no_target");
  EXPECT_EQ(typed(), std::u16string(300, u'\b'));
  EXPECT_THAT(lines(),
              ElementsAre("take back u1 refused: too_long", "take back u0 refused: no_target"));
  // Take-back, whether accepted or refused, leaves typing_count at 0.
  EXPECT_EQ(record().typing_count, 0u);
}

// take_back_refused always answers null and logs the reason. A reason is logged as given if it is
// lower case with underscores and not too long (32 passes, 40 does not); anything else is logged
// as "other". An empty reason is logged empty.
TEST(TakeBackRefused, LogsOnlyShortLowerCaseReasons) {
  log::Capture logs;
  DesktopTypingCommands typing;
  const std::pair<std::string, std::string> cases[] = {
      {"focus_lost", "focus_lost"},    {std::string(32, 'a'), std::string(32, 'a')},
      {std::string(40, 'a'), "other"}, {"Focus_lost", "other"},
      {"focus lost", "other"},         {"", ""},
  };
  for (const auto& [reason, logged] : cases) {
    logs.clear();
    auto answer = typing.take_back_refused("u\n1", reason);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->is_null());
    // The utterance id is escaped in the log, so its newline shows as a backslash and n.
    EXPECT_THAT(logs.texts(log::Level::info, kCommandsTarget),
                ElementsAre("take back u\\n1 refused: " + logged))
        << reason;
  }
}

// ---- Probe ----

class RecordingTray final : public NoTrayHooks {
 public:
  // Keeps every phone status the shell hands to the tray, so the test can count them.
  void set_phone_status(const PhoneStatus& status) override { statuses.push_back(status); }
  std::vector<PhoneStatus> statuses;
};

// The probe's editable value comes from the stored target's typeable flag. u0, which has no
// target, reports false.
TEST_F(TypingCommandsTest, ProbeReportsWhatTheUtteranceStartedWith) {
  HeadlessShell shell;
  auto tray = std::make_shared<RecordingTray>();
  shell.manage(std::make_shared<CoreHooks>(CoreHooks{.presenter = {}, .away = {}, .tray = tray}));
  auto probe = [&](const std::string& utt) {
    auto answer = typing.probe_focus(shell, *core, utt);
    // Turns either outcome into one string: the written JSON or the error text.
    return answer ? json::write(*answer) : answer.error();
  };

  EXPECT_EQ(probe("u1"), R"({"editable":true,"trusted":true})");
  EXPECT_EQ(probe("u0"), R"({"editable":false,"trusted":true})");
  {
    std::lock_guard guard(core->utterance.lock);
    // The focus in front is still Writer's editable element, so clearing typeable on the stored
    // target shows that the probe reads the stored target, not the focus now.
    core->utterance.value.target->typeable = false;
  }
  EXPECT_EQ(probe("u1"), R"({"editable":false,"trusted":true})");
  // While accessibility_missing is false, probes send no tray status.
  EXPECT_THAT(tray->statuses, IsEmpty());

  // The first trusted probe after the relay found no permission clears the
  // tray's request, once.
  secrets->put("phone_name", "Pixel");
  // With the flag set, the first probe clears it and sends Paired with the stored phone name. The
  // second probe finds it cleared and sends nothing.
  core->accessibility_missing.store(true);
  (void)probe("u1");
  (void)probe("u1");
  EXPECT_FALSE(core->accessibility_missing.load());
  EXPECT_THAT(tray->statuses,
              ElementsAre(PhoneStatus{.kind = PhoneStatus::Kind::Paired, .phone_name = "Pixel"}));
  EXPECT_EQ(record().typing_count, 0u);
}

// ---- On the fake platform: answers the simulation does not give ----

class FakeTypingTest : public FakeTypingFixture {
 protected:
  // The fake's window and element match the target exactly, so u1 starts with a target the fake
  // reports as still focused.
  FakeTypingTest() {
    fake->target = FocusTarget{.app = "Writer.exe",
                               .element_id = std::vector<std::int32_t>{42, 7},
                               .window = 0x10,
                               .process_id = 40,
                               .typeable = true};
    fake->window = 0x10;
    fake->element = fake->target.element_id;
    start_utterance("u1");
  }
};

// Retype maps the platform's outcome: app_changed becomes target_gone, while no_focus and
// untrusted become failed. The log line gives both words.
TEST_F(FakeTypingTest, RetypeTellsAFailedTypingFromAGoneTarget) {
  const std::pair<TypeOutcome, const char*> cases[] = {
      {TypeOutcome::no_focus, "retype outcome failed (NoFocus, Writer.exe)"},
      {TypeOutcome::untrusted, "retype outcome failed (Untrusted, Writer.exe)"},
      {TypeOutcome::app_changed, "retype outcome target_gone (AppChanged, Writer.exe)"},
  };
  for (const auto& [outcome, line] : cases) {
    fake->type_outcome = outcome;
    logs.clear();
    const std::string expected = outcome == TypeOutcome::app_changed ? "target_gone" : "failed";
    EXPECT_EQ(word(typing.retype_text(*core, "u1", "x", 1)), expected);
    EXPECT_THAT(lines(), ElementsAre(line));
  }
}

// The accessibility_missing event is queued at most once until a typing succeeds. One that is
// dropped while no user id is known does not use up that allowance.
TEST_F(FakeTypingTest, TheAccessibilityEventComesAtMostOnceBetweenSuccessfulTypings) {
  auto type = [&](TypeOutcome outcome) {
    fake->type_outcome = outcome;
    return word(typing.type_text(*core, "u1", "x", std::nullopt));
  };
  // Dropped while no user is known: a later attempt records it.
  {
    auto lock = core->diag_store->state->lock();
    // With no user id, nothing is queued, so neither the insert event nor the accessibility event
    // of the first attempt appears.
    core->diag_store->state->value.user_id.reset();
  }
  EXPECT_EQ(type(TypeOutcome::untrusted), "untrusted");
  EXPECT_TRUE(events("accessibility_missing").empty());
  sign_in_diagnostics();

  EXPECT_EQ(type(TypeOutcome::untrusted), "untrusted");
  EXPECT_EQ(type(TypeOutcome::untrusted), "untrusted");
  EXPECT_EQ(events("accessibility_missing").size(), 1u);
  EXPECT_EQ(type(TypeOutcome::typed), "typed");
  EXPECT_EQ(type(TypeOutcome::untrusted), "untrusted");
  // The successful typing in between allows a second event.
  EXPECT_EQ(events("accessibility_missing").size(), 2u);
  EXPECT_EQ(events("insert").size(), 4u) << "the first went while no user was known";
}

// A platform that notes which locks are held while it erases.
class LockNotingPlatform final : public FakePlatform {
 public:
  // The test sets this pointer before the platform is used.
  Core* core = nullptr;
  bool utterance_held = false;
  bool diag_held = false;
  TypeReport retype_into_reported(const FocusTarget& t, std::uint64_t erase,
                                  std::string_view text) override {
    // If try_lock fails, the utterance lock is held. If it succeeds, the lock is released at once
    // so this probe does not keep it.
    utterance_held = !core->utterance.lock.try_lock();
    if (!utterance_held) core->utterance.lock.unlock();
    // The diagnostics mutex is probed the same way; the unique_lock releases it on return if it
    // was taken.
    auto diag = std::unique_lock(core->diag_store->state->mutex, std::try_to_lock);
    diag_held = !diag.owns_lock();
    return FakePlatform::retype_into_reported(t, erase, text);
  }
};

// take_back reaches the platform through retype_into_reported, with erase 2 and empty text. It
// holds the utterance lock during the call but not the diagnostics lock.
TEST_F(FakeTypingTest, TakeBackHoldsTheUtteranceLockWhileThePlatformErases) {
  auto noting = std::make_shared<LockNotingPlatform>();
  noting->core = core.get();
  // Replacing the platform after the fixture built the core routes take_back to the noting
  // platform.
  core->platform = noting;
  EXPECT_EQ(word(typing.take_back(*core, "u1", 2)), "typed");
  EXPECT_TRUE(noting->utterance_held);
  EXPECT_FALSE(noting->diag_held);
  ASSERT_EQ(noting->typings.size(), 1u);
  EXPECT_EQ(noting->typings[0].erase, 2u);
  EXPECT_EQ(noting->typings[0].text, "");
  // The outcome was recorded (under the utterance lock) and the input clock raised.
  EXPECT_EQ(events("insert").size(), 1u);
  EXPECT_TRUE(input_clock->latest_synthetic_input().has_value());
}

// ---- flatten_line_breaks ----

TEST(FlattenLineBreaks, MakesOneLine) {
  // Each run of line breaks becomes one space, and tabs and the other listed control bytes are
  // dropped. A dropped character between two breaks splits them into two runs, which gives two
  // spaces. The last two cases come through unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"a\r\n\r\nb\tc", "a bc"},
      {"\n", " "},
      {"a\n\tb", "a b"},
      {"a\n\t\nb", "a  b"},  // a dropped character ends a run of breaks
      {"1\xC2\x85"
       "2\xE2\x80\xA8\xE2\x80\xA9"
       "3",
       "1 2 3"},
      {std::string("x\x01\x7F\xC2\x9F", 5) + "y", "xy"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"", ""},
  };
  // The input is streamed on failure so that the failing case is named.
  for (const auto& [text, flat] : cases) EXPECT_EQ(flatten_line_breaks(text), flat) << text;
}

}  // namespace
}  // namespace zuli::testing
