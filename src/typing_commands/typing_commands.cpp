/*
 * Puts dictated text into the focus target remembered for the current utterance and answers an
 * outcome word. Each typing command opens a TypingRun, which keeps the utterance's typing count
 * raised while it lives, reads the target under the utterance lock, asks the platform to type or
 * retype, and hands the TypeReport to record_insert_outcome for diagnostics and the input clock.
 * typing_core also gates corrections through recent_typings, a map from utterance id to the
 * instant of its last successful typing. type_again first makes a fresh current utterance from the
 * present focus, and puts the old one back if typing fails.
 */
#include "typing_commands/typing_commands.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "commands/core_hooks.hpp"
#include "core/core.hpp"
#include "credentials/credentials.hpp"
#include "diagnostics/diag_store.hpp"
#include "input_clock/input_clock.hpp"
#include "json/utf8.hpp"
#include "util/log.hpp"
#include "utterance/current_utterance.hpp"
#include "utterance/flatten_line_breaks.hpp"

namespace zuli {
namespace {

// Logged as the app name when the utterance has no remembered target.
constexpr std::string_view kUnknownApp = "-";

// The CamelCase spelling appears only in retype_text's log line; a value outside the four
// enumerators reaches the final return and is logged as Typed.
std::string_view outcome_name(TypeOutcome outcome) {
  switch (outcome) {
    case TypeOutcome::typed:
      return "Typed";
    case TypeOutcome::no_focus:
      return "NoFocus";
    case TypeOutcome::app_changed:
      return "AppChanged";
    case TypeOutcome::untrusted:
      return "Untrusted";
  }
  return "Typed";
}

// How long ago `at` was; an instant after now counts as no time at all.
std::chrono::nanoseconds age(Clock::Mono now, Clock::Mono at) {
  // With now at 10 s and at 12 s the age is 0, so an entry stamped later than now still counts as
  // fresh.
  return at > now ? std::chrono::nanoseconds(0) : now - at;
}

// One typing run: the typing count is raised for as long as it lives, and the
// utterance's last activity is now when it starts.
class TypingRun {
 public:
  // last_activity is refreshed only when an utterance id is set, so a run with no current
  // utterance leaves the record's time alone.
  TypingRun(Core& core, const Clock& clock) : core_(core) {
    std::lock_guard guard(core_.utterance.lock);
    auto& record = core_.utterance.value;
    record.typing_count += 1;
    if (record.utt_id) record.last_activity = clock.now();
  }
  ~TypingRun() {
    std::lock_guard guard(core_.utterance.lock);
    auto& record = core_.utterance.value;
    // The count is lowered only when above zero, so it cannot drop below zero even if it was
    // cleared during the run.
    if (record.typing_count > 0) record.typing_count -= 1;
  }
  // A copy would lower the count a second time for a single raise.
  TypingRun(const TypingRun&) = delete;
  TypingRun& operator=(const TypingRun&) = delete;

 private:
  Core& core_;
};

// The target remembered for utt_id, when it is the current utterance.
std::optional<FocusTarget> target_of(Core& core, std::string_view utt_id) {
  std::lock_guard guard(core.utterance.lock);
  const auto& record = core.utterance.value;
  // A stale utt_id and a current utterance without a target both give nullopt, which every caller
  // treats as no target.
  if (!is_current_utterance(record, utt_id) || !record.target) return std::nullopt;
  return record.target;
}

json::Object insert_event_fields(const TypeReport& report) {
  // Fields keep a fixed order; role, target_app and reason are added only when the report carries
  // them.
  json::Object fields;
  fields.emplace_back("method", report.method);
  if (report.role) fields.emplace_back("role", *report.role);
  if (report.target_app) fields.emplace_back("target_app", *report.target_app);
  fields.emplace_back("ok", report.ok);
  if (report.reason) fields.emplace_back("reason", *report.reason);
  fields.emplace_back("ms", report.ms);
  return fields;
}

void record_insert_event(Core& core, std::string_view utt_id, const TypeReport& report) {
  // Without a diagnostics store the event is dropped, and record_diag's result is ignored either
  // way.
  if (core.diag_store)
    (void)record_diag(*core.diag_store, "dictation", "insert", insert_event_fields(report), utt_id);
}

// For example "no_target" passes, while "No-Target" or any reason longer than kLongestLoggedReason
// bytes is logged as "other".
bool reason_loggable(std::string_view reason) {
  if (reason.size() > kLongestLoggedReason) return false;
  for (char c : reason)
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  return true;
}

// Focus counts as unchanged only when both the foreground window and the focused element id match;
// a target without an element id, or no focused element, counts as changed, so retype_text answers
// target_gone instead of erasing somewhere unknown.
bool same_focus(Platform& platform, const FocusTarget& typed_into) {
  if (platform.foreground_window() != typed_into.window) return false;
  if (!typed_into.element_id) return false;
  auto element = platform.focused_element();
  return element && *element == *typed_into.element_id;
}

}  // namespace

DesktopTypingCommands::DesktopTypingCommands(std::shared_ptr<const Clock> clock)
    : clock_(std::move(clock)) {}

void record_accessibility_missing(Core& core) {
  if (!core.diag_store) return;
  bool queued = false;
  {
    // accessibility_reported is read and set under the diagnostics state lock, so concurrent
    // callers queue the event once; the writer is woken only after that lock is released.
    auto lock = core.diag_store->state->lock();
    auto& state = core.diag_store->state->value;
    if (state.accessibility_reported) return;
    queued = record_diag_event(state, "dictation", "accessibility_missing");
    // A dropped event leaves the flag clear, so that a later attempt records it.
    state.accessibility_reported = queued;
  }
  if (queued) wake_diag_writer(*core.diag_store);
}

void record_insert_outcome(Core& core, std::string_view utt_id, const TypeReport& report) {
  record_insert_event(core, utt_id, report);
  switch (report.outcome) {
    // Focus failures record the insert event and nothing more.
    case TypeOutcome::no_focus:
    case TypeOutcome::app_changed:
      return;
    case TypeOutcome::untrusted:
      record_accessibility_missing(core);
      return;
    // A success clears accessibility_reported so a later loss of permission is reported again, and
    // notes input on the input clock.
    case TypeOutcome::typed:
      if (core.diag_store) {
        auto lock = core.diag_store->state->lock();
        core.diag_store->state->value.accessibility_reported = false;
      }
      if (core.input_clock) core.input_clock->note_input();
      return;
  }
}

void log_take_back_refused(std::string_view utt_id, std::string_view reason) {
  log::info(log::kCommandsTarget, "take back {} refused: {}", utt_id,
            reason_loggable(reason) ? reason : std::string_view("other"));
}

std::string DesktopTypingCommands::typing_core(Core& core, const std::string& utt_id,
                                               std::string_view text, std::uint64_t erase) {
  // Lives for the whole function, so the typing count stays raised across every early return.
  TypingRun run(core, *clock_);
  const std::optional<FocusTarget> typed_into = target_of(core, utt_id);
  const std::string app = typed_into ? typed_into->app : std::string(kUnknownApp);

  // A correction passes only when erase is at most kLongestCorrection and recent_typings holds
  // utt_id stamped within kCorrectionWindow: erase 12 three seconds after a typing passes, while
  // erase 41, or erase 12 after six seconds, answers no_focus before the platform is touched.
  if (erase > 0) {
    bool allowed = false;
    if (erase <= kLongestCorrection) {
      const auto now = clock_->now();
      std::lock_guard guard(core.recent_typings.lock);
      auto found = core.recent_typings.value.find(utt_id);
      allowed =
          found != core.recent_typings.value.end() && age(now, found->second) <= kCorrectionWindow;
    }
    if (!allowed) {
      log::info(log::kCommandsTarget, "correction of {} chars refused ({})", erase, app);
      return "no_focus";
    }
  }

  // With no target nothing is typed, but an insert event with reason no_target is still recorded,
  // and the accessibility_missing event too when permission is not granted.
  if (!typed_into) {
    if (!core.platform->accessibility_granted()) record_accessibility_missing(core);
    record_insert_event(core, utt_id,
                        TypeReport{.outcome = TypeOutcome::no_focus,
                                   .role = std::nullopt,
                                   .target_app = std::nullopt,
                                   .reason = std::string("no_target"),
                                   .method = "keys",
                                   .ms = 0,
                                   .ok = false});
    log::info(log::kCommandsTarget, "type outcome {} ({})", "no_focus", app);
    return "no_focus";
  }

  // A correction erases and retypes in one platform call; otherwise the text is typed plainly.
  const TypeReport report = erase > 0
                                ? core.platform->retype_into_reported(*typed_into, erase, text)
                                : core.platform->type_into_reported(*typed_into, text);
  record_insert_outcome(core, utt_id, report);

  // A failure answers its outcome word and leaves the typed mark and recent_typings untouched, so
  // it cannot open a correction window.
  if (report.outcome != TypeOutcome::typed) {
    const std::string_view word = outcome_word(report.outcome);
    log::info(log::kCommandsTarget, "type outcome {} ({})", word, app);
    return std::string(word);
  }
  // An empty text, such as a correction that only erases, does not mark the utterance as typed.
  if (!text.empty()) {
    std::lock_guard guard(core.utterance.lock);
    if (is_current_utterance(core.utterance.value, utt_id)) core.utterance.value.typed = true;
  }
  {
    const auto now = clock_->now();
    std::lock_guard guard(core.recent_typings.lock);
    auto& recent = core.recent_typings.value;
    // Expired entries are pruned on each success, so the map holds only utterances typed within
    // the window; then this utterance's stamp is set to now.
    std::erase_if(recent,
                  [&](const auto& entry) { return age(now, entry.second) > kCorrectionWindow; });
    recent[utt_id] = now;
  }
  // Only character counts and the app are logged, never the text itself.
  if (erase == 0)
    log::info(log::kCommandsTarget, "typed {} chars into {}", utf8_char_count(text), app);
  else
    log::info(log::kCommandsTarget, "took back {} chars and typed {} chars into {}", erase,
              utf8_char_count(text), app);
  return "typed";
}

CommandResult DesktopTypingCommands::type_text(Core& core, const std::string& utt_id,
                                               const std::string& text,
                                               std::optional<std::uint64_t> erase) {
  // A missing erase means plain typing.
  return json::Value(typing_core(core, utt_id, text, erase.value_or(0)));
}

// Types into whatever has focus now: utt_id becomes the current utterance with the present focus
// target so that typing_core finds a target, and on failure the previous record is restored.
CommandResult DesktopTypingCommands::type_again(Core& core, const std::string& utt_id,
                                                const std::string& text) {
  const std::string cleaned = flatten_line_breaks(text);
  FocusTarget focus = core.platform->focused_target();

  // The current-utterance part of the record, to put back when typing fails.
  struct Kept {
    std::optional<std::string> utt_id{};
    std::optional<FocusTarget> target{};
    Clock::Mono last_activity{};
    bool typed = false;
    bool pending = false;
  };
  Kept kept;
  {
    std::lock_guard guard(core.utterance.lock);
    auto& record = core.utterance.value;
    kept = Kept{record.utt_id, record.target, record.last_activity, record.typed, record.pending};
    remember_utterance(record, utt_id, std::move(focus), clock_->now());
  }

  std::string word = typing_core(core, utt_id, cleaned, 0);

  {
    std::lock_guard guard(core.utterance.lock);
    auto& record = core.utterance.value;
    if (word == "typed") {
      take_utterance_for_insert(record, utt_id);
    } else if (is_current_utterance(record, utt_id)) {
      record.utt_id = std::move(kept.utt_id);
      record.target = std::move(kept.target);
      record.last_activity = kept.last_activity;
      record.typed = kept.typed;
      record.pending = kept.pending;
    }
  }
  return json::Value(std::move(word));
}

// Needs no recent typing, unlike typing_core; it checks in order a remembered target, the erase
// limit, and unchanged focus, answering target_gone or too_long before anything is erased.
CommandResult DesktopTypingCommands::retype_text(Core& core, const std::string& utt_id,
                                                 const std::string& text, std::uint64_t erase) {
  TypingRun run(core, *clock_);
  const std::string cleaned = flatten_line_breaks(text);
  const std::optional<FocusTarget> typed_into = target_of(core, utt_id);
  if (!typed_into) {
    log::info(log::kCommandsTarget, "retype: no target for utterance {}", utt_id);
    return json::Value("target_gone");
  }
  if (erase > kLongestTakeBack) {
    log::info(log::kCommandsTarget, "retype: {} chars to take back is too many ({})", erase,
              typed_into->app);
    return json::Value("too_long");
  }
  if (!same_focus(*core.platform, *typed_into)) {
    log::info(log::kCommandsTarget,
              "retype: another window or element has focus, or it cannot be told ({})",
              typed_into->app);
    return json::Value("target_gone");
  }

  const TypeReport report = erase > 0
                                ? core.platform->retype_into_reported(*typed_into, erase, cleaned)
                                : core.platform->type_into_reported(*typed_into, cleaned);
  record_insert_outcome(core, utt_id, report);

  // no_focus and untrusted become failed and app_changed becomes target_gone; the initial "typed"
  // is overwritten in every case that is not a success.
  std::string_view word = "typed";
  switch (report.outcome) {
    case TypeOutcome::typed:
      log::info(log::kCommandsTarget, "retype: took back {} chars and typed {} chars into {}",
                erase, utf8_char_count(cleaned), typed_into->app);
      return json::Value("typed");
    case TypeOutcome::no_focus:
    case TypeOutcome::untrusted:
      word = "failed";
      break;
    case TypeOutcome::app_changed:
      word = "target_gone";
      break;
  }
  log::info(log::kCommandsTarget, "retype outcome {} ({}, {})", word, outcome_name(report.outcome),
            typed_into->app);
  return json::Value(word);
}

CommandResult DesktopTypingCommands::take_back(Core& core, const std::string& utt_id,
                                               std::uint64_t erase) {
  // An erase above kLongestTakeBack answers too_long, and a stale or targetless utterance answers
  // no_target, both without calling the platform; erasing is a retype with empty text.
  TypingRun run(core, *clock_);
  std::string word;
  if (erase > kLongestTakeBack) {
    word = "too_long";
  } else {
    // The record cannot change under a take-back: the lock is held while the
    // platform erases and the outcome is recorded (utterance, then the
    // diagnostics state, then the input clock).
    std::lock_guard guard(core.utterance.lock);
    const auto& record = core.utterance.value;
    if (!is_current_utterance(record, utt_id) || !record.target) {
      word = "no_target";
    } else {
      const FocusTarget typed_into = *record.target;
      const TypeReport report = core.platform->retype_into_reported(typed_into, erase, "");
      record_insert_outcome(core, utt_id, report);
      word = std::string(outcome_word(report.outcome));
    }
  }
  // Every word except typed, including too_long and no_target, is logged through
  // log_take_back_refused.
  if (word == "typed")
    log::info(log::kCommandsTarget, "take back {}: typed, {} chars", utt_id, erase);
  else
    log_take_back_refused(utt_id, word);
  return json::Value(std::move(word));
}

// Only logs a refusal decided elsewhere and answers null.
CommandResult DesktopTypingCommands::take_back_refused(const std::string& utt_id,
                                                       const std::string& reason) {
  log_take_back_refused(utt_id, reason);
  return json::Value(nullptr);
}

CommandResult DesktopTypingCommands::probe_focus(Shell& app, Core& core,
                                                 const std::string& utt_id) {
  const bool trusted = core.platform->accessibility_granted();
  bool editable = false;
  {
    std::lock_guard guard(core.utterance.lock);
    const auto& record = core.utterance.value;
    // editable needs all of: permission granted, utt_id current, and a remembered target marked
    // typeable; trusted reports the permission on its own.
    editable =
        trusted && is_current_utterance(record, utt_id) && record.target && record.target->typeable;
  }
  // The first trusted probe after the relay found no permission: the tray's
  // phone item stops asking for it.
  if (trusted && core.accessibility_missing.exchange(false)) {
    std::optional<std::string> phone_name;
    // Without a credentials store the phone is shown as paired with no name.
    if (core.credentials) {
      CredentialEntry entry = core.credentials->entry(kPhoneName);
      phone_name = read_credential(entry);
    }
    core_hooks(app).tray->set_phone_status(
        PhoneStatus{.kind = PhoneStatus::Kind::Paired, .phone_name = std::move(phone_name)});
  }
  return json::Value::object({{"editable", editable}, {"trusted", trusted}});
}

}  // namespace zuli
