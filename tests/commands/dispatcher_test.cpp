// The phone-message dispatcher on fakes: the current-utterance record, the
// answers to the phone and the user interface, pointer and key permissions,
// and the refusals of slide keys.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "commands_fixture.hpp"
#include "util/log.hpp"
#include "utterance/current_utterance.hpp"
#include "word_use/word_use.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using test_support::CoreFixture;
using test_support::read;
using test_support::wire_texts;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs handle_phone_message directly on fakes, with a typeable focus target in notepad.exe, and
// checks what the sink sends to the UI and to the phone, the current-utterance record, the
// platform's inputs and the remote-control counts.
class DispatcherTest : public ::testing::Test, protected CoreFixture {
 protected:
  DispatcherTest() {
    // utt_started copies this target into the record, and the first test compares it field for
    // field.
    platform->target = FocusTarget{.app = "notepad.exe",
                                   .element_id = std::vector<std::int32_t>{42, 7},
                                   .window = 0x100,
                                   .process_id = 1234,
                                   .typeable = true};
  }

  void dispatch(std::string_view text) { handle_phone_message(ctx, read(text)); }
  // Returns a copy taken under the utterance lock, so the checks read one consistent state.
  CurrentUtterance record() {
    std::lock_guard guard(core->utterance.lock);
    return core->utterance.value;
  }
  void allow_remote() { core->remote_control_on.store(true); }

  // Built once for each test from the fixture's fakes, so every dispatch shares the same sink and
  // core.
  DispatchContext ctx = dispatch_context();
};

// Two words are stored for notepad.exe, so the first utt_started sends a TermHint with both ids.
TEST_F(DispatcherTest, UttStartedRemembersTheTargetAndHintsWordsOnlyWhenTheListChanged) {
  (void)record_word_use(core->word_use_store, "notepad.exe", {"w1", "w2"});
  dispatch(R"({"type":"utt_started","utt_id":"u1"})");

  auto remembered = record();
  EXPECT_EQ(remembered.utt_id, "u1");
  EXPECT_EQ(remembered.target, platform->target);
  EXPECT_TRUE(remembered.pending);
  EXPECT_THAT(wire_texts(sink->to_ui()), ElementsAre(R"({"type":"utt_started","utt_id":"u1"})"));
  ASSERT_EQ(sink->to_phone().size(), 1u);
  EXPECT_EQ(sink->to_phone()[0].get_if<protocol::TermHint>()->word_ids.size(), 2u);

  // The same list again: no hint. After the relay's next welcome forgets it: sent again.
  sink->clear();
  // The word list has not changed since the last hint, so no hint is sent.
  dispatch(R"({"type":"utt_started","utt_id":"u2"})");
  EXPECT_THAT(sink->to_phone(), IsEmpty());
  word_use_forget_list(*core->word_use_store);
  // Forgetting the list, as the relay's next welcome does, makes the next utt_started send the
  // hint again.
  dispatch(R"({"type":"utt_started","utt_id":"u3"})");
  EXPECT_EQ(sink->to_phone().size(), 1u);
}

// Only the current utterance's words are counted, under its app: "x" belongs to "other" and is not
// counted.
TEST_F(DispatcherTest, UttWordsCountForTheCurrentUtterancesApplicationOnly) {
  dispatch(R"({"type":"utt_started","utt_id":"u1"})");
  dispatch(R"({"type":"utt_words","utt_id":"other","word_ids":["x"]})");
  dispatch(R"({"type":"utt_words","utt_id":"u1","word_ids":["a","b"]})");
  auto use = core->word_use_store->snapshot();
  ASSERT_EQ(use.apps.size(), 1u);
  EXPECT_EQ(use.apps.begin()->second.counts.size(), 2u);
  EXPECT_FALSE(use.apps.begin()->second.counts.contains("x"));
  // Both are forwarded, the other utterance's too.
  EXPECT_EQ(sink->to_ui().size(), 3u);
}

// Even an utterance never started is answered inserted ok, to the UI after the forwarded do_insert
// and to the phone.
TEST_F(DispatcherTest, DoInsertIsAnsweredWhateverUtteranceItNames) {
  dispatch(R"({"type":"do_insert","utt_id":"never","text":"hi"})");
  EXPECT_THAT(wire_texts(sink->to_ui()),
              ElementsAre(R"({"type":"do_insert","utt_id":"never","text":"hi"})",
                          R"({"type":"inserted","utt_id":"never","ok":true})"));
  EXPECT_THAT(wire_texts(sink->to_phone()),
              ElementsAre(R"({"type":"inserted","utt_id":"never","ok":true})"));
}

// Ending a typed utterance clears pending and keeps its target as last_typing.
TEST_F(DispatcherTest, DoInsertOfTheCurrentTypedUtteranceEndsItAndKeepsItsTarget) {
  dispatch(R"({"type":"utt_started","utt_id":"u1"})");
  {
    std::lock_guard guard(core->utterance.lock);
    core->utterance.value.typed = true;
  }
  dispatch(R"({"type":"do_insert","utt_id":"u1","text":"hi"})");
  EXPECT_FALSE(record().pending);
  EXPECT_EQ(record().last_typing, platform->target);
}

struct PendingCase {
  const char* name;
  const char* message;
  bool pending_after;
};

class PendingTest : public DispatcherTest, public ::testing::WithParamInterface<PendingCase> {};

// Each message follows a utt_started for u1; the record's pending mark is compared with
// pending_after.
TEST_P(PendingTest, EndsThePendingMarkOnlyForAFinalWord) {
  dispatch(R"({"type":"utt_started","utt_id":"u1"})");
  dispatch(GetParam().message);
  EXPECT_EQ(record().pending, GetParam().pending_after);
  // Two: the utt_started and the message, whether or not it ended the mark.
  EXPECT_EQ(sink->to_ui().size(), 2u);  // forwarded in every case
}

// superseded and nothing_heard end the mark, online and offline do not, and another utterance's
// status leaves it alone. Even a failed inserted ends it, as does an asr_unavailable error that
// names no utterance.
INSTANTIATE_TEST_SUITE_P(
    Cases, PendingTest,
    ::testing::Values(
        PendingCase{"online", R"({"type":"status","code":"desktop_online","utt_id":"u1"})", true},
        PendingCase{"offline", R"({"type":"status","code":"desktop_offline","utt_id":"u1"})", true},
        PendingCase{"superseded", R"({"type":"status","code":"superseded","utt_id":"u1"})", false},
        PendingCase{"nothing_heard", R"({"type":"status","code":"nothing_heard","utt_id":"u1"})",
                    false},
        PendingCase{"other_utterance", R"({"type":"status","code":"superseded","utt_id":"u9"})",
                    true},
        PendingCase{"inserted", R"({"type":"inserted","utt_id":"u1","ok":false})", false},
        PendingCase{"asr_unavailable_without_id",
                    R"({"type":"error","code":"asr_unavailable","message":"x"})", false},
        PendingCase{"other_error", R"({"type":"error","code":"bad_message","message":"x"})", true}),
    [](const auto& info) { return info.param.name; });

// Without permission, enter is still forwarded, but copy is answered not_allowed; once allowed,
// copy is forwarded as well.
TEST_F(DispatcherTest, KeyPressEnterIsForwardedEvenWithoutPermissionOtherKeysAreRefused) {
  dispatch(R"({"type":"key_press","key":"enter","seq":1})");
  dispatch(R"({"type":"key_press","key":"copy","seq":2})");
  EXPECT_THAT(wire_texts(sink->to_ui()),
              ElementsAre(R"({"type":"key_press","key":"enter","seq":1})"));
  EXPECT_THAT(
      wire_texts(sink->to_phone()),
      ElementsAre(
          R"({"type":"key_result","key":"copy","seq":2,"ok":false,"reason":"not_allowed"})"));
  allow_remote();
  dispatch(R"({"type":"key_press","key":"copy","seq":3})");
  EXPECT_EQ(sink->to_ui().size(), 2u);
}

// Without permission, pointer messages are only counted as ignored. They never answer the phone,
// and only a click reaches the UI.
TEST_F(DispatcherTest, PointerMessagesActOnlyWhenAllowedAndAreNeverAnswered) {
  dispatch(R"({"type":"pointer_move","dx":5,"dy":5})");
  dispatch(R"({"type":"pointer_click","button":"left"})");
  EXPECT_THAT(platform->inputs, IsEmpty());
  EXPECT_EQ(core->remote_control_state->counts().ignored, 2u);

  allow_remote();
  // The move of 10000, -10000 is clamped to 4000, -4000.
  dispatch(R"({"type":"pointer_move","dx":10000,"dy":-10000})");
  dispatch(R"({"type":"pointer_scroll","dy":0})");
  // The scroll of 0 is counted as ignored; -500 is clamped to -100.
  dispatch(R"({"type":"pointer_scroll","dy":-500})");
  dispatch(R"({"type":"pointer_button","button":"left","down":true})");
  dispatch(R"({"type":"pointer_click","button":"left"})");
  // Three inputs: the move, the -500 scroll and the button. The click only goes to the UI.
  ASSERT_EQ(platform->inputs.size(), 3u);
  EXPECT_EQ(platform->inputs[0].kind, InputKind::Move);
  EXPECT_EQ(platform->inputs[0].a, 4000);
  EXPECT_EQ(platform->inputs[0].b, -4000);
  EXPECT_EQ(platform->inputs[1].kind, InputKind::Wheel);
  EXPECT_EQ(platform->inputs[1].a, -100);
  EXPECT_EQ(platform->inputs[2].kind, InputKind::Button);
  auto counts = core->remote_control_state->counts();
  EXPECT_EQ(counts.moves, 1u);
  EXPECT_EQ(counts.scrolls, 1u);
  EXPECT_EQ(counts.buttons, 1u);
  EXPECT_EQ(counts.ignored, 3u);  // the two refused and the scroll of 0
  EXPECT_TRUE(core->input_clock->latest_remote_input().has_value());
  EXPECT_THAT(sink->to_phone(), IsEmpty());
  EXPECT_EQ(sink->to_ui().size(), 1u);  // the allowed click, for the controller

  // When the platform refuses the input, the move is counted as not_applied.
  platform->input_refused = true;
  dispatch(R"({"type":"pointer_move","dx":1,"dy":1})");
  EXPECT_EQ(core->remote_control_state->counts().not_applied, 1u);
}

struct SlideCase {
  const char* name;
  const char* message;
  bool allowed;
  const char* answer;
  const char* log_line;
};

class SlideKeyTest : public DispatcherTest, public ::testing::WithParamInterface<SlideCase> {};

// Each slide key is answered exactly once, while the log line can be finer than the answer: a
// go_to without a show answers failed but logs no_show.
TEST_P(SlideKeyTest, AnswersEveryKeyOnceAndLogsTheFinerWord) {
  log::Capture capture;
  if (GetParam().allowed) allow_remote();
  dispatch(GetParam().message);
  EXPECT_THAT(wire_texts(sink->to_phone()), ElementsAre(GetParam().answer));
  EXPECT_TRUE(capture.contains(GetParam().log_line)) << GetParam().log_line;
}

// go_to slides 0 and 10000 fail; slide 12 with no show app reports no_show; "last", when allowed,
// is pressed through keys.
INSTANTIATE_TEST_SUITE_P(
    Cases, SlideKeyTest,
    ::testing::Values(
        SlideCase{"not_allowed", R"({"type":"slide_key","action":"next","seq":1})", false,
                  R"({"type":"slide_result","seq":1,"ok":false,"reason":"not_allowed"})",
                  "slide Next: not_allowed"},
        SlideCase{"go_to_zero", R"({"type":"slide_key","action":"go_to","slide":0,"seq":2})", true,
                  R"({"type":"slide_result","seq":2,"ok":false,"reason":"failed"})",
                  "slide GoTo: failed"},
        SlideCase{"go_to_too_far", R"({"type":"slide_key","action":"go_to","slide":10000,"seq":3})",
                  true, R"({"type":"slide_result","seq":3,"ok":false,"reason":"failed"})",
                  "slide GoTo: failed"},
        SlideCase{"go_to_without_show",
                  R"({"type":"slide_key","action":"go_to","slide":12,"seq":4})", true,
                  R"({"type":"slide_result","seq":4,"ok":false,"reason":"failed"})",
                  "slide GoTo: no_show"},
        SlideCase{"pressed", R"({"type":"slide_key","action":"last","seq":5})", true,
                  R"({"type":"slide_result","seq":5,"ok":true})", "slide Last: pressed via=keys"}),
    [](const auto& info) { return info.param.name; });

// A go_to of slide 0 leaves every count at zero, while slide 12 in POWERPNT.EXE gives one input
// for slide 12 and clears the note.
TEST_F(DispatcherTest, GoToWithoutANumberIsNotCountedAndAPressClearsTheNote) {
  allow_remote();
  dispatch(R"({"type":"slide_key","action":"go_to","slide":0,"seq":1})");
  EXPECT_EQ(core->remote_control_state->counts(), RemoteControlState::Counts{});
  platform->app_id = "POWERPNT.EXE";
  dispatch(R"({"type":"slide_key","action":"go_to","slide":12,"seq":2})");
  ASSERT_EQ(platform->inputs.size(), 1u);
  EXPECT_EQ(platform->inputs[0].slide, 12);
  EXPECT_THAT(calls->calls(), ElementsAre("presenter.clear_note key"));
}

TEST_F(DispatcherTest, SlideKeysWaitTenSecondsAfterThePendingUtterancesLastActivity) {
  allow_remote();
  dispatch(R"({"type":"utt_started","utt_id":"u1"})");
  // The live_view at 8 s counts as the utterance's latest activity.
  clock->advance(8s);
  dispatch(
      R"({"type":"live_view","utt_id":"u1","rev":1,"frozen":"a","window":"","raw_tail":"","flags":[]})");
  clock->advance(3s);
  sink->clear();
  // 3 s after that activity, less than the ten required, so the key fails.
  dispatch(R"({"type":"slide_key","action":"next","seq":1})");
  EXPECT_THAT(wire_texts(sink->to_phone()),
              ElementsAre(R"({"type":"slide_result","seq":1,"ok":false,"reason":"failed"})"));
  clock->advance(8s);
  // 3 + 8 = 11 s since the live_view, more than ten, so the key is pressed.
  dispatch(R"({"type":"slide_key","action":"next","seq":2})");
  EXPECT_EQ(wire_texts(sink->to_phone()).back(), R"({"type":"slide_result","seq":2,"ok":true})");
  // A typing run under way blocks too, pending or not.
  {
    std::lock_guard guard(core->utterance.lock);
    // A typing run is set directly; it blocks the key although 19 s have passed since the last
    // activity.
    core->utterance.value.typing_count = 1;
  }
  dispatch(R"({"type":"slide_key","action":"next","seq":3})");
  EXPECT_EQ(wire_texts(sink->to_phone()).back(),
            R"({"type":"slide_result","seq":3,"ok":false,"reason":"failed"})");
}

TEST_F(DispatcherTest, PressSlideKeyRefusesAKeyPastItsDeadline) {
  log::Capture capture;
  allow_remote();
  protocol::SlideKey key{.action = protocol::SlideAction::Next, .slide = std::nullopt, .seq = 9};
  // Calls press_slide_key directly; with these arguments the key counts as past its deadline, so
  // it is logged as late, answered failed and never pressed.
  press_slide_key(ctx, key, InputAction::of(InputKind::NextSlide),
                  PlatformSlideOutcome::not_handled, 0, clock->now());
  EXPECT_THAT(wire_texts(sink->to_phone()),
              ElementsAre(R"({"type":"slide_result","seq":9,"ok":false,"reason":"failed"})"));
  EXPECT_TRUE(capture.contains("slide Next: late via=keys"));
  EXPECT_THAT(platform->inputs, IsEmpty());
}

TEST_F(DispatcherTest, KeysAreLimitedToThirtyASecond) {
  allow_remote();
  // Typed messages skip parsing. 31 keys arrive at the same clock instant.
  for (std::uint32_t seq = 0; seq < 31; ++seq)
    handle_phone_message(
        ctx, protocol::SlideKey{
                 .action = protocol::SlideAction::Next, .slide = std::nullopt, .seq = seq});
  // 30 pass and the 31st is counted as limited.
  EXPECT_EQ(platform->inputs.size(), 30u);
  EXPECT_EQ(core->remote_control_state->counts().limited, 1u);
  // One second later the limit allows keys again, so seq 99 is pressed.
  clock->advance(1s);
  handle_phone_message(
      ctx,
      protocol::SlideKey{.action = protocol::SlideAction::Next, .slide = std::nullopt, .seq = 99});
  EXPECT_EQ(platform->inputs.size(), 31u);
}

// ink_undo and draw_mode reach the presenter hook; utt_start and diagnostics are dropped, so the
// sink stays empty.
TEST_F(DispatcherTest, InkAndPresenterMessagesGoToThePresenterOthersAreDropped) {
  dispatch(R"({"type":"ink_undo"})");
  dispatch(R"({"type":"draw_mode","on":true,"scale":1.0})");
  dispatch(R"({"type":"utt_start","utt_id":"u","in_lang":"auto","out_lang":"auto","style":""})");
  dispatch(R"({"type":"diagnostics","on":true,"default":false,"asked":true})");
  EXPECT_THAT(calls->calls(),
              ElementsAre("presenter.message ink_undo", "presenter.message draw_mode"));
  EXPECT_THAT(sink->to_ui(), IsEmpty());
  EXPECT_THAT(sink->to_phone(), IsEmpty());
}

}  // namespace
}  // namespace zuli
